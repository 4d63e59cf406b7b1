// Loopback check of the host's peer connection against Debian's chromium: the page offers,
// the spike answers with its candidates inside, and pictures, sound and both kinds of data
// channel must flow. Skips only when chromium is not installed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';

const here = dirname(fileURLToPath(import.meta.url));
const CHROMIUM = '/usr/bin/chromium';

async function startSpike() {
  const bin = process.env.MW_SPIKE_BIN;
  assert.ok(bin && existsSync(bin), 'MW_SPIKE_BIN must name the built webrtc-spike');
  const child = spawn(bin, [join(here, 'spike_page.html')], { stdio: ['ignore', 'pipe', 'pipe'] });
  const log = [];
  createInterface({ input: child.stderr }).on('line', (l) => log.push(l));
  const port = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).on('line', (l) => {
      const m = /^listening (\d+)$/.exec(l);
      if (m) resolve(Number(m[1]));
    });
    child.on('exit', (code) => reject(new Error(`spike exited ${code}`)));
  });
  return { child, port, log };
}

async function until(fn, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

test('chromium receives video and sound and both channel kinds from the host', async (t) => {
  if (!existsSync(CHROMIUM)) {
    console.log('SKIP: /usr/bin/chromium is not installed');
    t.skip('no chromium');
    return;
  }
  const { chromium } = await import('playwright-core');
  const spike = await startSpike();
  const profile = mkdtempSync(join(tmpdir(), 'mw-chromium-'));
  // A fresh profile each run: launchPersistentContext is playwright's way to name it.
  const browser = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--allow-loopback-in-peer-connection', '--disable-features=WebRtcHideLocalIpsWithMdns'],
  });
  try {
    const page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${spike.port}/`);
    await until(() => page.evaluate(() => window.spikeState.answered || window.spikeState.errors.length),
      15000, 'the answer');
    assert.deepEqual(await page.evaluate(() => window.spikeState.errors), []);
    const answer = await page.evaluate(() => window.spikeState.answer);
    assert.match(answer, /a=candidate:.* 127\.0\.0\.1 /, 'the answer carries its loopback candidate');
    assert.doesNotMatch(answer, /a=candidate:.* (?!127\.0\.0\.1 )\d+\.\d+\.\d+\.\d+ \d+ typ host/,
      'ICE is bound to loopback only');

    // The first key picture is held back until the browser asks: decoded frames prove PLI/FIR.
    const stats = await until(async () => {
      const s = await page.evaluate(() => window.spikeStats());
      return s.video && s.video.framesDecoded > 10 && s.audio && s.audio.packetsReceived > 20 ? s : null;
    }, 20000, 'decoded frames and sound');
    assert.ok(stats.video.pliCount + stats.video.firCount >= 1);

    const st = await until(() => page.evaluate(() => {
      const s = window.spikeState;
      return s.channels.pointer?.open && s.channels.actions?.open && s.messages.length >= 3 ? s : null;
    }), 10000, 'the data channels');
    assert.equal(st.channels.pointer.ordered, false);
    assert.equal(st.channels.pointer.maxRetransmits, 0);
    assert.equal(st.channels.actions.ordered, true);
    assert.equal(st.channels.actions.maxRetransmits, 3);
    assert.ok(st.messages.includes('actions: hello from host'));
    assert.ok(st.messages.includes('actions: echo actions: hi on actions'));
    assert.ok(st.messages.includes('pointer: echo pointer: hi on pointer'));
    await until(() => spike.log.some((l) => l === 'message bootstrap hi on bootstrap')
      || spike.log.some((l) => l.startsWith('channel bootstrap')), 5000, 'the page\'s own channel');
    assert.ok(spike.log.some((l) => l.startsWith('keyframe feedback')));
    assert.ok(spike.log.includes('[pc] viewer=1 attached: forcing a key picture'));
  } finally {
    if (process.env.MW_SPIKE_VERBOSE) console.log(spike.log.join('\n'));
    await browser.close();
    spike.child.kill();
    rmSync(profile, { recursive: true, force: true });
  }
});
