// Measures one viewer on loopback: how long a picture takes from the fake app's frame timestamp
// to its presentation in chromium (requestVideoFrameCallback, same machine clock), and the link
// host's CPU time per viewer-second. Not a test: run it by hand and read the figures.
//   MW_BIN_DIR=build/<dir>/bin node tests/browser/viewer_latency.mjs [seconds] [WxH] [fps]
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { haveChromium, launch, openRoom, watching } from './room.mjs';

const seconds = Number(process.argv[2] || 15);
const size = process.argv[3] || '1280x720';
const fps = process.argv[4] || '30';
if (!haveChromium) {
  console.log('SKIP: /usr/bin/chromium is not installed');
  process.exit(0);
}

const ticks = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());
function cpuSeconds(pid) {
  // utime and stime are fields 14 and 15; the command name in parentheses may hold blanks.
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / ticks;
}
const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];

const room = await openRoom({ app: ['--size', size, '--fps', fps, '--epoch-timestamps'] });
const browser = await launch();
try {
  const firstFrame = await room.fake.wait(/^first frame timestampMicros=(\d+)$/);
  const firstMicros = Number(firstFrame.match[1]);
  const page = await browser.context.newPage();
  await page.goto(room.url(`&code=${room.code}`));
  await watching(page);
  await new Promise((r) => setTimeout(r, 2000));  // past the first key picture's catch-up

  const cpu0 = cpuSeconds(room.host.child.pid);
  const wall0 = Date.now();
  const samples = await page.evaluate((ms) => new Promise((resolve) => {
    const video = document.getElementById('video');
    const out = [];
    const end = performance.now() + ms;
    // Date.now() and timeOrigin + now() are the same clock up to a small drift; take it out.
    const offset = Date.now() - (performance.timeOrigin + performance.now());
    const onFrame = (now, meta) => {
      if (meta.rtpTimestamp !== undefined) {
        out.push({ rtp: meta.rtpTimestamp, presented: performance.timeOrigin + meta.presentationTime + offset });
      }
      if (now < end) video.requestVideoFrameCallback(onFrame);
      else resolve(out);
    };
    video.requestVideoFrameCallback(onFrame);
  }), seconds * 1000);
  const cpu1 = cpuSeconds(room.host.child.pid);
  const wall1 = Date.now();

  // The host's RTP clock starts at 0 on the first frame and runs at 90 kHz from its timestamp.
  const latencies = samples
    .map((s) => s.presented - (firstMicros / 1000 + s.rtp / 90))
    .sort((a, b) => a - b);
  const viewerSeconds = (wall1 - wall0) / 1000;
  console.log(`size=${size} fps=${fps} frames presented=${samples.length} over ${viewerSeconds.toFixed(1)} s`);
  console.log(`latency ms: p50=${quantile(latencies, 0.5).toFixed(1)} p95=${quantile(latencies, 0.95).toFixed(1)}` +
    ` min=${latencies[0].toFixed(1)} max=${latencies[latencies.length - 1].toFixed(1)}`);
  console.log(`host CPU: ${((cpu1 - cpu0) / viewerSeconds * 1000).toFixed(1)} ms per viewer-second`);
} finally {
  await browser.close();
  await room.close();
}
