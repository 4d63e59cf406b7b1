// The real program shares its (stand-in) desktop with the viewer page in Debian's chromium:
// the program starts the link host itself, the page plays the fixture desktop, and a viewer's
// tap becomes a recorded click in the tapped window, or is refused for a view-only share. The
// program multicasts, so CMake runs this file inside a loopback-only network namespace, where
// the signalling stand-in and chromium run too.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Proc, freePort, haveChromium, launch, link, tapPicture, until, watching } from './room.mjs';

if (!haveChromium) console.log('SKIP: /usr/bin/chromium is not installed');

// Two windows side by side filling a 1280×720 screen: red on the left (in front), blue on the right.
const RED = [200, 40, 40];
const BLUE = [40, 60, 200];
const hex = (c) => `#${c.map((v) => v.toString(16).padStart(2, '0')).join('')}`;
const DESKTOP = {
  screen: [0, 0, 1280, 720],
  processes: [
    { self: true, image: '/sim/Program Files/Myrtlewave/myrtlewave.exe' },
    { pid: 4100, image: '/sim/Program Files/Editor/editor.exe' },
    { pid: 4200, image: '/sim/Program Files/Viewer/viewer.exe' },
  ],
  windows: [
    { handle: 0x1100, pid: 4100, title: 'Editor', rect: [0, 0, 640, 720], fill: hex(RED), foreground: true },
    { handle: 0x1200, pid: 4200, title: 'Viewer', rect: [640, 0, 1280, 720], fill: hex(BLUE) },
  ],
};

async function startShare({ viewOnly = false } = {}) {
  const home = mkdtempSync(join(tmpdir(), 'mw-share-'));
  const env = { USERNAME: 'tester', XDG_CONFIG_HOME: join(home, 'xdg') };
  for (const v of ['APPDATA', 'LOCALAPPDATA', 'ProgramData', 'MW_WIN_ROOT', 'HOME', 'TEMP', 'USERPROFILE']) {
    env[v] = join(home, v);
    mkdirSync(env[v], { recursive: true });
  }
  writeFileSync(join(env.MW_WIN_ROOT, 'desktop.json'), JSON.stringify(DESKTOP));
  const sim = new Proc('signal-sim', ['--port', '0', '--code', '482913']);
  const signalPort = Number((await sim.wait(/^listening port=(\d+)$/)).match[1]);
  const pagePort = await freePort();
  Object.assign(env, {
    MYRTLEWAVE_LINK_SIGNAL: `ws://127.0.0.1:${signalPort}`,
    MYRTLEWAVE_LINK_ICE_ADDR: '127.0.0.1',
    MYRTLEWAVE_LINK_PAGE_PORT: String(pagePort),
    MYRTLEWAVE_LINK_APP_PORT: String(await freePort()),
    MYRTLEWAVE_RENDEZVOUS_URL: 'http://127.0.0.1:1/myrtlewave/rendezvous',
    MYRTLEWAVE_RELAY_HOST: '127.0.0.1',
    MYRTLEWAVE_RELAY_PORT: '1',
    ...(viewOnly ? { MYRTLEWAVE_LINK_VIEW_ONLY: '1' } : {}),
  });
  const app = new Proc('myrtlewave', ['--no-tray'], env);
  app.send('share');
  const sharing = await app.wait(/^\[link\] sharing code=(\d+) link=/, 30000);
  const log = join(env.MW_WIN_ROOT, 'desktop-log.jsonl');
  return {
    app, sim,
    url: `http://127.0.0.1:${pagePort}/?signal=${encodeURIComponent(`ws://127.0.0.1:${signalPort}`)}&code=${sharing.match[1]}`,
    // Every input the program sent to the stand-in desktop.
    inputs: () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n') : [])
      .filter((l) => l.includes('"call":"send_input"'))
      .flatMap((l) => JSON.parse(l).inputs),
    transcript: () => [app, sim].map((p) => p.transcript()).join('\n'),
    async close() {
      app.send('quit');
      await Promise.race([app.exited, new Promise((r) => setTimeout(r, 5000))]);
      await app.stop();
      await sim.stop();
      rmSync(home, { recursive: true, force: true });
    },
  };
}

// The picture's colour at a point, read through a canvas.
const colourAt = (page, fx, fy) => page.evaluate(([x, y]) => {
  const v = document.getElementById('video');
  const c = document.createElement('canvas');
  c.width = v.videoWidth;
  c.height = v.videoHeight;
  const g = c.getContext('2d');
  g.drawImage(v, 0, 0);
  return Array.from(g.getImageData(Math.floor(x * c.width), Math.floor(y * c.height), 1, 1).data).slice(0, 3);
}, [fx, fy]);

const near = (got, want, what) =>
  assert.ok(got.every((v, i) => Math.abs(v - want[i]) <= 24), `${what}: ${got} is not near ${want}`);

async function withShare(options, run) {
  const share = await startShare(options);
  const browser = await launch();
  try {
    const page = await browser.context.newPage();
    await page.goto(share.url);
    await watching(page, 30000);
    await run(share, page);
  } catch (e) {
    console.log(share.transcript());
    throw e;
  } finally {
    await browser.close();
    await share.close();
  }
}

test('the page plays the desktop and a tap is a click in the tapped window', { skip: !haveChromium }, async () => {
  await withShare({}, async (share, page) => {
    const l = await link(page);
    assert.equal(l.width, 1280);
    assert.equal(l.height, 720);
    near(await colourAt(page, 0.25, 0.6), RED, 'the left window');
    near(await colourAt(page, 0.75, 0.6), BLUE, 'the right window');

    await until(async () => (await link(page)).role === 'control', 15000, 'the control role');
    await tapPicture(page, 0.75, 0.6);
    const acked = await until(async () => {
      const input = (await link(page)).input;
      return input.acks > 0 ? input : null;
    }, 10000, 'the acknowledgement');
    assert.equal(acked.refused, 0, 'the tap was pressed');
    const down = await until(() => share.inputs().find((m) => m.type === 'mouse' && m.flags & 0x2), 5000, 'a recorded button press');
    // Absolute coordinates over the virtual screen: inside the right-hand window.
    assert.ok(down.flags & 0x8000, 'absolute');
    const x = (down.dx * 1280) / 65536, y = (down.dy * 720) / 65536;
    assert.ok(x > 640 && x < 1280 && Math.abs(x - 960) < 20 && Math.abs(y - 432) < 20, `click at ${x},${y}`);
  });
});

// The sheet's row for an app, once the program's app list has reached the page.
async function chooseApp(page, id) {
  await until(async () => (await link(page)).apps.some((a) => a.id === id), 10000, `${id} in the app list`);
  await page.click('#targetBtn');
  await page.locator(`[data-app-id="${id}"]`).click();
}

test('a joining viewer gets its grant and a key picture; quality and target lines reach the capture', { skip: !haveChromium }, async () => {
  await withShare({}, async (share, page) => {
    // The host answers the viewer's arrival with a grant and a request for a key picture,
    // without which the page would decode nothing.
    await share.app.wait(/^\[link\] grant viewer=Some\(\d+\) canControl=true$/, 10000);
    await share.app.wait("[link] key picture sent on the host's request", 10000);
    await share.app.wait('[link] 1 viewer(s) attached', 10000);

    // A quality line from the host's console reaches the capture and the page.
    share.app.send('share ctl quality smooth');
    await share.app.wait('[link] tier → smooth', 10000);
    await until(async () => (await link(page)).quality === 'smooth', 10000, 'the page to show smooth');

    // The viewer pins the right-hand app: the capture follows and the picture is that window alone.
    await chooseApp(page, 'pid:4200');
    await share.app.wait('[link] target → app', 10000);
    await until(async () => (await link(page)).target.kind === 'app', 10000, 'the page to show the app');
    await until(async () => {
      const left = await colourAt(page, 0.25, 0.6);
      return left.every((v, i) => Math.abs(v - BLUE[i]) <= 24);
    }, 15000, 'the pinned window to fill the picture');
    assert.equal(share.app.find(/target .* refused/), null);
  });
});

// The host turns a watch-only viewer's target request away before it reaches the program (the
// program's own check is behind it): the capture keeps the desktop either way.
test('a view-only share ignores a forced target change and keeps capturing the desktop', { skip: !haveChromium }, async () => {
  await withShare({ viewOnly: true }, async (share, page) => {
    await until(async () => (await link(page)).role === 'viewer', 15000, 'the viewer role');
    await page.evaluate(() => { window.__linkForceSend = true; });
    await chooseApp(page, 'pid:4200');
    await new Promise((r) => setTimeout(r, 2000));
    assert.equal(share.app.find('[link] target →'), null, 'the capture kept its target');
    near(await colourAt(page, 0.25, 0.6), RED, 'the left window, still on the desktop');
  });
});

test('a view-only share refuses a forced tap and records nothing', { skip: !haveChromium }, async () => {
  await withShare({ viewOnly: true }, async (share, page) => {
    await until(async () => (await link(page)).role === 'viewer', 15000, 'the viewer role');
    await page.evaluate(() => { window.__linkForceSend = true; });
    await tapPicture(page, 0.25, 0.5);
    await until(async () => (await link(page)).input.refused > 0, 10000, 'the refusal');
    await page.keyboard.press('ArrowLeft');
    await new Promise((r) => setTimeout(r, 1000));
    assert.deepEqual(share.inputs(), [], 'no tap or key reached the desktop');
  });
});
