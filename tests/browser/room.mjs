// Shared by the viewer's browser checks: a room of real processes on loopback (the signalling
// stand-in, the link host and the fake app) and a headless chromium with the loopback flags.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';

const here = dirname(fileURLToPath(import.meta.url));

// A wait chosen for the default process-test limit (20 s), stretched in proportion when
// MW_E2E_TIMEOUT_MS sets a longer one: a sanitizer build runs the programs several times slower.
export function scaled(ms) {
  const limit = Number(process.env.MW_E2E_TIMEOUT_MS);
  return Number.isFinite(limit) && limit > 20000 ? Math.round((ms * limit) / 20000) : ms;
}
const CHROMIUM = '/usr/bin/chromium';
const BIN = process.env.MW_BIN_DIR || join(here, '../../build/bin');
const SHOTS = process.env.MW_SHOTS_DIR || join(here, '../../build/browser-shots');
const VERBOSE = !!process.env.MW_VIEWER_VERBOSE;
export const haveChromium = existsSync(CHROMIUM);

export async function until(fn, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// One child process whose output lines are kept (with the time they were read) for matching.
export class Proc {
  constructor(name, args, env = {}) {
    const bin = join(BIN, name);
    assert.ok(existsSync(bin), `${bin} must be built`);
    this.name = name;
    this.lines = [];
    this.child = spawn(bin, args, { stdio: ['pipe', 'pipe', 'pipe'], env: { ...process.env, ...env } });
    for (const [stream, tag] of [[this.child.stdout, 'out'], [this.child.stderr, 'err']]) {
      createInterface({ input: stream }).on('line', (text) => {
        this.lines.push({ text, tag, at: Date.now() });
        if (VERBOSE) console.log(`[${name} ${tag}] ${text}`);
      });
    }
    this.exited = new Promise((r) => this.child.on('exit', r));
  }
  find(pattern, from = 0) {
    for (let i = from; i < this.lines.length; i++) {
      const l = this.lines[i];
      const m = typeof pattern === 'string' ? (l.text.includes(pattern) ? [l.text] : null) : pattern.exec(l.text);
      if (m) return { index: i, match: m, line: l };
    }
    return null;
  }
  wait(pattern, ms = 10000, from = 0) {
    return until(() => this.find(pattern, from), scaled(ms), `${this.name}: ${pattern}`);
  }
  send(line) { this.child.stdin.write(`${line}\n`); }
  transcript() { return this.lines.map((l) => `[${this.name} ${l.tag}] ${l.text}`).join('\n'); }
  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGTERM');
    await Promise.race([this.exited, new Promise((r) => setTimeout(r, 2000))]);
  }
}

// A room: signal-sim, mw-link-host and fake-link-app, started in the order the host needs.
export async function openRoom({ viewOnly = false, app = [] } = {}) {
  const state = mkdtempSync(join(tmpdir(), 'mw-viewer-state-'));
  const sim = new Proc('signal-sim', ['--port', '0', '--code', '482913']);
  const listening = await sim.wait(/^listening port=(\d+)$/);
  const signalPort = Number(listening.match[1]);
  const appPort = await freePort();
  const pagePort = await freePort();
  const host = new Proc('mw-link-host', ['--signal', `ws://127.0.0.1:${signalPort}`, '--ice-addr', '127.0.0.1',
    '--page-port', String(pagePort), '--app-port', String(appPort), '--state-dir', state,
    ...(viewOnly ? ['--view-only'] : [])]);
  // The host listens on its app port before anything else, but may not have bound it yet: the
  // fake app is started again until it says it connected (a slow build starts slowly).
  let fake;
  const connected = /^connected to 127\.0\.0\.1:/;
  await until(async () => {
    if (!fake || fake.child.exitCode !== null || fake.child.signalCode !== null) {
      if (fake) await fake.stop();
      fake = new Proc('fake-link-app', ['--port', String(appPort), ...app]);
    }
    await new Promise((r) => setTimeout(r, 150));
    return fake.find(connected) ? fake : null;
  }, scaled(10000), 'the host\'s app port');
  const code = await host.wait(/^code=(\d+)$/, 15000);
  const room = { sim, host, fake, state, signalPort, pagePort, code: code.match[1] };
  room.url = (query = '') => `http://127.0.0.1:${pagePort}/?signal=${encodeURIComponent(`ws://127.0.0.1:${signalPort}`)}${query}`;
  room.close = async () => {
    await fake.stop();
    await host.stop();
    await sim.stop();
    rmSync(state, { recursive: true, force: true });
  };
  room.transcript = () => [sim, host, fake].map((p) => p.transcript()).join('\n');
  return room;
}

export async function launch() {
  const { chromium } = await import('playwright-core');
  const profile = mkdtempSync(join(tmpdir(), 'mw-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1280, height: 800 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--allow-loopback-in-peer-connection', '--disable-features=WebRtcHideLocalIpsWithMdns',
      '--autoplay-policy=no-user-gesture-required', '--lang=en-US'],
    locale: 'en-US',
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

export const link = (page) => page.evaluate(() => ({ ...window.__link }));
export const watching = (page, ms = 20000) => until(async () => {
  const l = await link(page);
  return l.state === 'watching' && l.framesDecoded > 0 ? l : null;
}, ms, 'the page to be watching');

export async function shot(page, name) {
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: join(SHOTS, `${name}.png`) });
}

// A tap in the middle of the picture, as a touch-less mouse would make it.
export async function tapPicture(page, fx = 0.5, fy = 0.5) {
  const box = await page.locator('#video').boundingBox();
  assert.ok(box, 'the picture is on screen');
  await page.mouse.click(box.x + box.width * fx, box.y + box.height * fy);
}

