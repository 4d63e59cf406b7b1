// A viewer that asks for the relay only, through a real TURN server on 127.0.0.1: the signalling
// stand-in hands the host and the page the server's entry, the page forces relay-only ICE, and
// the picture must still arrive over a relayed candidate pair. Skips only when chromium or the
// TURN server is not installed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { Proc, freePort, haveChromium, launch, link, until, watching } from './room.mjs';

const TURNSERVER = '/usr/bin/turnserver';
const haveTurn = existsSync(TURNSERVER);
const skip = !haveChromium ? 'SKIP: /usr/bin/chromium is not installed'
  : !haveTurn ? 'SKIP: /usr/bin/turnserver is not installed' : false;
if (skip) console.log(skip);

const TURN_USER = 'relaytest';
const TURN_PASS = 'relay-pass-42';

// The TURN server on loopback only; its relay ports come from a range chosen per run so that
// parallel runs seldom meet.
async function startTurn() {
  const port = await freePort();
  const minPort = 42000 + Math.floor(Math.random() * 200) * 50;
  const dir = mkdtempSync(join(tmpdir(), 'mw-turn-'));
  // Read from its log file: through a pipe its standard output is held back in a buffer.
  const log = join(dir, 'turn.log');
  const logLines = () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n') : []);
  // --verbose: the per-session lines (allocations, permissions) are what shows the relay was used.
  const args = ['-n', '--listening-ip=127.0.0.1', '--relay-ip=127.0.0.1', `--listening-port=${port}`,
    `--min-port=${minPort}`, `--max-port=${minPort + 49}`, '--lt-cred-mech', `--user=${TURN_USER}:${TURN_PASS}`,
    '--realm=myrtlewave', '--no-tls', '--no-dtls', '--no-cli', '--cli-password=x', `--log-file=${log}`, '--simple-log',
    '--allow-loopback-peers', '--verbose', '--no-tcp-relay', '--no-rfc5780', '--no-multicast-peers',
    `--pidfile=${join(dir, 'turn.pid')}`, `--userdb=${join(dir, 'turn.db')}`];
  const child = spawn(TURNSERVER, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  const output = [];
  for (const s of [child.stdout, child.stderr]) createInterface({ input: s }).on('line', (l) => output.push(l));
  const exited = new Promise((r) => child.on('exit', r));
  await until(() => {
    if (child.exitCode !== null) throw new Error(`turnserver exited:\n${output.join('\n')}`);
    return logLines().some((l) => /Total General servers/i.test(l));
  }, 10000, 'the TURN server to listen');
  return {
    port,
    lines: logLines,
    transcript: () => [...output, ...logLines()].map((l) => `[turnserver] ${l}`).join('\n'),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await Promise.race([exited, new Promise((r) => setTimeout(r, 2000))]);
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

async function openRelayRoom(turnUrl) {
  const state = mkdtempSync(join(tmpdir(), 'mw-relay-state-'));
  const procs = [];
  const room = {
    state,
    transcript: () => procs.map((p) => p.transcript()).join('\n'),
    async close() {
      for (const p of procs.reverse()) await p.stop();
      rmSync(state, { recursive: true, force: true });
    },
  };
  try {
    const sim = new Proc('signal-sim', ['--port', '0', '--code', '482913', '--turn', TURN_USER, TURN_PASS, turnUrl]);
    procs.push(sim);
    const signalPort = Number((await sim.wait(/^listening port=(\d+)$/)).match[1]);
    const appPort = await freePort();
    const pagePort = await freePort();
    const host = new Proc('mw-link-host', ['--signal', `ws://127.0.0.1:${signalPort}`, '--ice-addr', '127.0.0.1',
      '--page-port', String(pagePort), '--app-port', String(appPort), '--state-dir', state]);
    procs.push(host);
    let fake;
    await until(async () => {
      if (fake) await fake.stop();
      fake = new Proc('fake-link-app', ['--port', String(appPort), '--size', '640x360']);
      await new Promise((r) => setTimeout(r, 150));
      return fake.child.exitCode === null ? fake : null;
    }, 10000, 'the host\'s app port');
    procs.push(fake);
    room.code = (await host.wait(/^code=(\d+)$/, 15000)).match[1];
    Object.assign(room, { sim, host, fake });
    room.url = (query) => `http://127.0.0.1:${pagePort}/?signal=${encodeURIComponent(`ws://127.0.0.1:${signalPort}`)}${query}`;
    return room;
  } catch (e) {
    console.log(room.transcript());
    await room.close();
    throw e;
  }
}

test('a relay-only viewer gets the picture through the TURN server', { skip }, async () => {
  const turn = await startTurn();
  let room;
  let browser;
  try {
    const turnUrl = `turn:127.0.0.1:${turn.port}?transport=udp`;
    room = await openRelayRoom(turnUrl);
    // The host was handed the entry at registration.
    await room.host.wait(new RegExp(`127\\.0\\.0\\.1:${turn.port}`), 5000);

    browser = await launch();
    const page = await browser.context.newPage();
    await page.goto(room.url(`&code=${room.code}&relay=1`));

    const first = await watching(page, 30000);
    assert.equal(first.relayMode, true);
    assert.deepEqual(first.turn.urls, [turnUrl]);
    assert.equal(first.turn.username, TURN_USER);
    assert.equal(JSON.stringify(first).includes(TURN_PASS), false, 'the TURN password stays out of the diagnostics');
    assert.equal(room.host.find(TURN_PASS), null, 'the host never logs the TURN password');
    await room.host.wait(/^\[turn\] viewer=\d+ offer relay=true$/, 5000);
    const answered = await room.host.wait(/^\[turn\] viewer=\d+ answer candidates: .*relay=(\d+)/, 5000);
    assert.ok(Number(answered.match[1]) >= 1, answered.line.text);

    // The picture keeps coming, and the pair it comes over is relayed on the page's side.
    await until(async () => {
      const l = await link(page);
      return l.framesDecoded > first.framesDecoded + 20 ? l : null;
    }, 10000, 'more decoded frames');
    const ice = await page.evaluate(() => window.__iceStats());
    assert.equal(ice.state, 'connected', JSON.stringify(ice));
    assert.equal(ice.local.type, 'relay', JSON.stringify(ice));
    assert.equal(ice.local.relayProtocol, 'udp', JSON.stringify(ice));
    assert.ok(ice.pair.bytesReceived > 10000, JSON.stringify(ice));
    // The server really carried it: our user got an allocation and a permission towards the host.
    const log = turn.lines();
    assert.ok(log.some((l) => l.includes(`user <${TURN_USER}>: incoming packet ALLOCATE processed, success`)),
      'the TURN server granted an allocation');
    assert.ok(log.some((l) => /peer 127\.0\.0\.1 lifetime updated/.test(l)), 'the TURN server opened a permission');
  } catch (e) {
    if (room) console.log(room.transcript());
    console.log(turn.transcript());
    throw e;
  } finally {
    if (browser) await browser.close();
    if (room) await room.close();
    await turn.stop();
  }
});
