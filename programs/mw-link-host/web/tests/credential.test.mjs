import { test } from "node:test";
import assert from "node:assert/strict";
import { webcrypto } from "node:crypto";
import * as core from "../viewer-core.mjs";

const subtle = webcrypto.subtle;
const ecdsa = { name: "ECDSA", hash: "SHA-256" };

// A stand-in host: its own P-256 key, signing the host text as the link host does.
async function fakeHost() {
  const pair = await subtle.generateKey({ name: "ECDSA", namedCurve: "P-256" }, true, ["sign", "verify"]);
  const spki = core.b64encode(new Uint8Array(await subtle.exportKey("spki", pair.publicKey)));
  const sign = async (hostId, nonce) =>
    core.b64encode(new Uint8Array(await subtle.sign(ecdsa, pair.privateKey, core.utf8(core.hostMessage(hostId, nonce)))));
  return { spki, sign };
}

test("signed texts and labels match the host's", () => {
  assert.equal(core.HOST_LABEL.length, 16);
  assert.equal(core.CREDENTIAL_LABEL.length, 22);
  assert.equal(core.hostMessage("0123456789abcdef", "n1"), "myrtlewave-host|0123456789abcdef|n1");
  assert.equal(core.credentialMessage("cred-7", "n1"), "myrtlewave-browser-v1|cred-7|n1");
});

test("base64 round trip and strict decoding", () => {
  const bytes = new Uint8Array(70000).map((_, i) => i * 7);
  assert.deepEqual(core.b64decode(core.b64encode(bytes)), bytes);
  for (const bad of ["abc", "ab=c", "a b=", "****", 5]) assert.throws(() => core.b64decode(bad));
  assert.deepEqual(core.b64decode(""), new Uint8Array(0));
});

test("host challenge verdict checks identity, pinned key and signature", async () => {
  const host = await fakeHost();
  const other = await fakeHost();
  const record = { hostId: "0123456789abcdef", hostSpki: host.spki };
  const nonce = "00112233445566778899aabbccddeeff";
  const good = { nonce, hostId: record.hostId, hostSpki: host.spki, hostSignature: await host.sign(record.hostId, nonce) };
  assert.equal(await core.hostChallengeVerdict(record, good, subtle), "ok");
  const flipped = host.spki.slice(0, -3) + (host.spki.at(-3) === "A" ? "B" : "A") + host.spki.slice(-2);
  const cases = [
    [null, good, "no credential"],
    [record, null, "no nonce"],
    [record, { ...good, nonce: "" }, "no nonce"],
    [record, { ...good, hostId: "ffffffffffffffff" }, "other identity"],
    // A stranger's key with a signature valid for that key is still refused.
    [record, { ...good, hostSpki: other.spki, hostSignature: await other.sign(record.hostId, nonce) }, "other key"],
    [record, { ...good, hostSpki: flipped }, "other key"],
    [record, { ...good, hostSignature: await other.sign(record.hostId, nonce) }, "bad signature"],
    [record, { ...good, nonce: "ffff" }, "bad signature"],
  ];
  for (const [rec, payload, verdict] of cases) {
    assert.equal(await core.hostChallengeVerdict(rec, payload, subtle), verdict);
  }
  assert.match(await core.hostChallengeVerdict(record, { ...good, hostSignature: "***" }, subtle), /^bad key: /);
});

test("the browser key signs the credential text and cannot be exported", async () => {
  const key = await core.makeBrowserKey(subtle);
  assert.equal(key.privateKey.extractable, false);
  assert.deepEqual(key.privateKey.usages, ["sign"]);
  assert.equal(core.b64decode(key.publicSpki).length, 91);
  const signature = core.b64decode(await core.signCredential(subtle, key.privateKey, "cred-3", "abc"));
  assert.equal(signature.length, 64);
  const pub = await subtle.importKey("spki", core.b64decode(key.publicSpki), { name: "ECDSA", namedCurve: "P-256" }, false, ["verify"]);
  assert.ok(await subtle.verify(ecdsa, pub, signature, core.utf8(core.credentialMessage("cred-3", "abc"))));
  assert.ok(!(await subtle.verify(ecdsa, pub, signature, core.utf8(core.hostMessage("cred-3", "abc")))));
});

test("records: latest first, built from a remembered reply, label tail", () => {
  assert.equal(core.latestRecord([]), null);
  assert.equal(core.latestRecord([{ hostId: "a", updated: 5 }, { hostId: "b", updated: 9 }, { hostId: "c" }]).hostId, "b");
  const r = core.recordFromRemembered({ credential: "cred-1", label: "L" }, { publicSpki: "P", privateKey: "K" }, 42);
  assert.deepEqual(r, { hostId: "unknown", credentialId: "cred-1", hostSpki: "", publicSpki: "P", label: "L", privateKey: "K", updated: 42 });
  assert.equal(core.labelTail("这台浏览器 · 0a3f"), "0a3f");
  assert.equal(core.labelTail("plain"), "plain");
  assert.equal(core.labelTail(undefined), "");
});
