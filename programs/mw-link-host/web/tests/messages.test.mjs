import { test } from "node:test";
import assert from "node:assert/strict";
import * as core from "../viewer-core.mjs";

test("code field: digits only, at most 6, issued from 100000", () => {
  const cases = [
    ["12-34-56", "123456", "ok"],
    ["12-345", "12345", "short"],
    ["012345", "012345", "low"],
    ["1234567", "123456", "ok"],
    ["", "", "short"],
    [null, "", "short"],
  ];
  for (const [raw, digits, verdict] of cases) {
    assert.equal(core.codeDigits(raw), digits);
    assert.equal(core.codeVerdict(digits), verdict, raw);
  }
});

test("signalling URL", () => {
  assert.equal(core.signalUrl({ protocol: "http:", host: "127.0.0.1:8800", hostname: "127.0.0.1" }, ""),
    "ws://127.0.0.1:8799");
  assert.equal(core.signalUrl({ protocol: "file:", host: "", hostname: "" }, null), "ws://127.0.0.1:8799");
  assert.equal(core.signalUrl({ protocol: "https:", host: "example.test:8443", hostname: "example.test" }),
    "wss://example.test:8443/myrtlewave/r/signal");
  assert.equal(core.signalUrl({ protocol: "https:", host: "x" }, "ws://127.0.0.1:9"), "ws://127.0.0.1:9");
});

test("ICE servers: STUN by default, the issued relay only in relay mode", () => {
  const issued = core.parseTurn({ urls: ["stun:s.test:3478", "turn:s.test:3478", "STUNS:s.test"],
    username: "1700000000:mw", credential: "secret" });
  assert.deepEqual(core.iceConfig({}, issued, false, "pw"),
    { iceServers: [{ urls: ["stun:s.test:3478", "STUNS:s.test"] }] });
  const relay = core.iceConfig({}, issued, true, "pw");
  assert.equal(relay.iceTransportPolicy, "relay");
  assert.equal(relay.iceServers[1].credential, "secret");
  assert.deepEqual(core.iceConfig({}, null, false, "pw"), { iceServers: [] });
  assert.deepEqual(core.iceConfig({ turn: "127.0.0.1:3478" }, null, false, "pw").iceServers,
    [{ urls: "turn:127.0.0.1:3478?transport=udp", username: "mw", credential: "pw" }]);
  assert.deepEqual(core.iceConfig({ turn: "h:1", turnuser: "u", turnpass: "p" }, null, false, "pw").iceServers[0],
    { urls: "turn:h:1?transport=udp", username: "u", credential: "p" });
  // A null or incomplete entry is no entry; diagnostics never carry the credential.
  assert.equal(core.parseTurn(null), null);
  assert.equal(core.parseTurn({ urls: ["turn:x"], username: "u", credential: "" }), null);
  assert.deepEqual(core.turnDiagnostics(issued),
    { urls: issued.urls, username: "1700000000:mw", expiresAt: 1700000000 });
  assert.ok(!JSON.stringify(core.turnDiagnostics(issued)).includes("secret"));
});

test("signalling errors choose the sentence and the action", () => {
  assert.deepEqual(core.signalErrorOutcome("no such code"),
    { reason: "failNoSuchCode", action: "actionReenter", op: "askForCode" });
  assert.equal(core.signalErrorOutcome("room full").op, "retry");
  assert.equal(core.signalErrorOutcome("unknown browser").reason, "failUnknownBrowser");
  assert.equal(core.signalErrorOutcome("<b>boom</b>").reason, "failUnknown");
});

test("frames and input messages keep the documented key order", () => {
  const cases = [
    [core.viewerFrame({ code: "123456" }), '{"type":"viewer","code":"123456"}'],
    [core.viewerFrame({ credential: "cred-7" }), '{"type":"viewer","credential":"cred-7"}'],
    [core.offerFrame(true, "v=0"), '{"type":"offer","relay":true,"payload":{"sdp":"v=0"}}'],
    [core.enrollFrame("AAAA"), '{"type":"auth","payload":{"enroll":{"label":"","publicKey":"AAAA"}}}'],
    [core.proofFrame("ab", "c2ln"), '{"type":"auth","payload":{"proof":{"nonce":"ab","signature":"c2ln"}}}'],
    [core.withTimestamp(core.clickMessage(0.25, 0.5, 2, 7), 12),
      '{"action":"click","u":0.25,"v":0.5,"count":2,"requestId":"c7","timestampMicros":12}'],
    [core.withTimestamp(core.scrollMessage(0, 0.1, 3), 1),
      '{"action":"scroll","u":0.5,"v":0.5,"dx":0,"dy":0.1,"requestId":"s3","timestampMicros":1}'],
    [core.withTimestamp(core.keyMessage("Tab", undefined, 1), 5),
      '{"action":"key","key":"Tab","modifiers":0,"requestId":"k1","timestampMicros":5}'],
    [core.withTimestamp(core.textMessage("你好"), 5), '{"action":"text","text":"你好","timestampMicros":5}'],
    [core.targetRequest("app", "com.x"), '{"type":"target","kind":"app","id":"com.x"}'],
    [core.targetRequest("desktop", "ignored"), '{"type":"target","kind":"desktop"}'],
  ];
  for (const [value, text] of cases) assert.equal(JSON.stringify(value), text);
  assert.equal(core.stampMicros(1700000000123.4567), 1700000000123457);
});

test("received texts: only JSON objects count", () => {
  assert.deepEqual(core.parseJsonObject('{"type":"closed"}'), { type: "closed" });
  for (const bad of ["", "nope", "[1]", "null", "3"]) assert.equal(core.parseJsonObject(bad), null);
});
