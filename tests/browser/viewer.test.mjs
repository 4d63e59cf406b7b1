// The viewer page end to end in Debian's chromium: the signalling stand-in, the link host and the
// fake app run as real processes on loopback; the page is the one the host serves. Skips only
// when chromium is not installed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { haveChromium, launch, link, openRoom, shot, tapPicture, until, watching } from './room.mjs';

if (!haveChromium) console.log('SKIP: /usr/bin/chromium is not installed');

test('a viewer with the code sees the picture, hears the sound, taps and types', { skip: !haveChromium }, async () => {
  const room = await openRoom({ app: ['--size', '640x360', '--audio'] });
  const browser = await launch();
  try {
    const page = await browser.context.newPage();
    await page.goto(room.url());
    await until(async () => (await link(page)).state === 'waiting', 5000, 'the code form');
    await shot(page, 'code-form');
    await page.fill('#code', room.code);
    await page.click('#go');
    await until(async () => (await link(page)).state !== 'waiting', 5000, 'connecting');
    await shot(page, 'connecting');

    const first = await watching(page);
    assert.equal(first.width, 640);
    assert.equal(first.height, 360);
    const later = await until(async () => {
      const l = await link(page);
      return l.framesDecoded > first.framesDecoded + 20 ? l : null;
    }, 10000, 'more decoded frames');
    assert.equal(later.state, 'watching');
    await shot(page, 'playing');

    // Sound: the app sends Opus, the page's inbound audio counts it.
    await until(async () => (await link(page)).audioPackets > 20, 10000, 'sound packets');
    assert.equal((await link(page)).soundTrack, true);

    // The host asked the app for this viewer's role; control is the default without --view-only.
    await until(async () => (await link(page)).role === 'control', 10000, 'the control role');

    const mark = room.fake.lines.length;
    await tapPicture(page, 0.25, 0.75);
    const click = await room.fake.wait(/^host: (\{"input":\{"action":"click".*)$/, 5000, mark);
    const input = JSON.parse(click.match[1]);
    assert.equal(input.input.clickCount, 1);
    assert.ok(Math.abs(input.input.u - 0.25) < 0.02, `u=${input.input.u}`);
    assert.ok(Math.abs(input.input.v - 0.75) < 0.02, `v=${input.input.v}`);
    assert.ok(Number.isInteger(input.viewer) && input.viewer >= 100, 'the line names the page\'s viewer');

    // Keys from the typing field: named keys go as down and up with the app's key codes, letters
    // as typed text.
    const keyMark = room.fake.lines.length;
    await page.click('#kbdBtn');
    for (const [name, code] of [['Enter', 36], ['ArrowLeft', 123]]) {
      await page.keyboard.press(name);
      const down = await room.fake.wait(
        new RegExp(`^host: \\{"key":\\{"action":"down","keycode":${code},"modifiers":0,`), 5000, keyMark);
      await room.fake.wait(new RegExp(`^host: \\{"key":\\{"action":"up","keycode":${code},"modifiers":0,`), 5000,
        down.index);
    }
    await page.keyboard.type('hi');
    await until(() => {
      const typed = room.fake.lines.slice(keyMark).map((l) => /^host: \{"key":\{"action":"text",.*"text":"(.*?)"/.exec(l.text))
        .filter(Boolean).map((m) => m[1]).join('');
      return typed === 'hi';
    }, 5000, 'the typed text');
  } catch (e) {
    console.log(room.transcript());
    throw e;
  } finally {
    await browser.close();
    await room.close();
  }
});

async function watchOnlyRoom(run, { quiet = false } = {}) {
  const room = await openRoom({ viewOnly: true });
  const browser = await launch();
  try {
    const page = await browser.context.newPage();
    await page.goto(room.url(`&code=${room.code}`));
    await watching(page);
    await room.host.wait(/canControl=false/, 10000);
    await until(async () => (await link(page)).role === 'viewer', 10000, 'the viewer role');
    await run(room, page);
  } catch (e) {
    if (!quiet) console.log(room.transcript());
    throw e;
  } finally {
    await browser.close();
    await room.close();
  }
}

const noInputSince = (room, mark) => room.fake.find(/^host: \{"(input|key)":/, mark);

test('a view-only viewer watches but its taps and keys never reach the app', { skip: !haveChromium }, async () => {
  await watchOnlyRoom(async (room, page) => {
    const mark = room.fake.lines.length;
    await tapPicture(page);
    await page.keyboard.press('ArrowLeft');
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal(noInputSince(room, mark), null, 'no input line reached the app');
    assert.equal((await link(page)).input.sent, 0);
  });
});

test('a view-only viewer\'s typing never reaches the app', { skip: !haveChromium }, async () => {
  await watchOnlyRoom(async (room, page) => {
    const mark = room.fake.lines.length;
    await page.click('#kbdBtn');
    await page.keyboard.type('x');
    await page.keyboard.press('Enter');
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal(noInputSince(room, mark), null, 'no input line reached the app');
  }, { quiet: true });
});

test('a remembered browser comes back without a code, and its proof cannot be replayed', { skip: !haveChromium }, async () => {
  const room = await openRoom();
  const browser = await launch();
  try {
    const page = await browser.context.newPage();
    await page.goto(room.url(`&code=${room.code}`));
    await watching(page);
    // The first picture makes the page offer its key; the host remembers it.
    await until(async () => (await link(page)).authStatus === 'remembered', 10000, 'the browser to be remembered');
    const remembered = await room.host.wait(/^\[cred\] viewer=(\d+) was remembered as (cred-\d+)/);
    const credential = remembered.match[2];

    // Back without a code: the page presents the credential, proves it and plays.
    const mark = room.host.lines.length;
    await page.goto(room.url());
    const back = await watching(page);
    assert.equal(back.authStatus, 'ok');
    assert.equal(back.credential, credential);
    await room.host.wait(new RegExp(`^\\[cred\\] viewer=\\d+ proved ${credential} `), 5000, mark);
    assert.equal(room.sim.find(/page joined viewer=\d+$/, mark), null, 'no code was used');

    // The same signed proof a second time on a fresh connection is refused.
    const probe = await page.evaluate(() => window.__replayProbe());
    assert.equal(probe.first, 'ok', JSON.stringify(probe));
    assert.equal(probe.second.status, 'refused', JSON.stringify(probe));
    await room.host.wait(/proof was refused/, 5000, mark);
  } catch (e) {
    console.log(room.transcript());
    throw e;
  } finally {
    await browser.close();
    await room.close();
  }
});
