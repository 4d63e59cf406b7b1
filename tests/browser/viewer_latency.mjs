// Measures one viewer on loopback: how long a picture takes from the fake app's frame timestamp
// to its presentation in chromium (requestVideoFrameCallback, same machine clock), and the link
// host's CPU time per viewer-second. Not a test: run it by hand and read the figures.
// Where the time goes, per presented picture (requestVideoFrameCallback's metadata):
//   to browser: app frame -> last packet received (app line, host parse and packetising, the
//               WebRTC stack's send path, loopback);
//   held:       received -> handed to the compositor, less decoding (jitter buffer, render delay);
//   decode:     processingDuration;
//   to vsync:   handed over -> the display time the compositor expects.
// and over the run from getStats (per picture): jitter buffer delay and its target, decode time,
// processing delay (first packet received -> decoded) and assembly time.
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

const median = (values) => quantile([...values].sort((a, b) => a - b), 0.5);

// The page keeps its peer connection to itself; remember every one it makes, for getStats.
function keepPeerConnections() {
  const Native = window.RTCPeerConnection;
  window.__peers = [];
  window.RTCPeerConnection = function (...args) {
    const peer = new Native(...args);
    window.__peers.push(peer);
    return peer;
  };
  window.RTCPeerConnection.prototype = Native.prototype;
}

async function videoStats(page) {
  return page.evaluate(async () => {
    const peer = window.__peers[window.__peers.length - 1];
    let video = null;
    (await peer.getStats()).forEach((s) => { if (s.type === 'inbound-rtp' && s.kind === 'video') video = s; });
    const answer = peer.remoteDescription ? peer.remoteDescription.sdp : '';
    return { video, extmap: answer.split('\r\n').filter((l) => l.startsWith('a=extmap:')).map((l) => l.split(' ')[1]) };
  });
}

const room = await openRoom({ app: ['--size', size, '--fps', fps, '--epoch-timestamps'] });
const browser = await launch();
try {
  const firstFrame = await room.fake.wait(/^first frame timestampMicros=(\d+)$/);
  const firstMicros = Number(firstFrame.match[1]);
  const page = await browser.context.newPage();
  await page.addInitScript(keepPeerConnections);
  await page.goto(room.url(`&code=${room.code}`));
  await watching(page);
  await new Promise((r) => setTimeout(r, 2000));  // past the first key picture's catch-up

  const stats0 = await videoStats(page);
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
        const abs = (t) => performance.timeOrigin + t + offset;
        out.push({
          rtp: meta.rtpTimestamp, presented: abs(meta.presentationTime), received: abs(meta.receiveTime),
          decode: (meta.processingDuration || 0) * 1000, display: abs(meta.expectedDisplayTime),
        });
      }
      if (now < end) video.requestVideoFrameCallback(onFrame);
      else resolve(out);
    };
    video.requestVideoFrameCallback(onFrame);
  }), seconds * 1000);
  const cpu1 = cpuSeconds(room.host.child.pid);
  const wall1 = Date.now();
  const stats1 = await videoStats(page);

  // The host's RTP clock starts at 0 on the first frame and runs at 90 kHz from its timestamp.
  const latencies = samples
    .map((s) => s.presented - (firstMicros / 1000 + s.rtp / 90))
    .sort((a, b) => a - b);
  const viewerSeconds = (wall1 - wall0) / 1000;
  console.log(`size=${size} fps=${fps} frames presented=${samples.length} over ${viewerSeconds.toFixed(1)} s`);
  console.log(`latency ms: p50=${quantile(latencies, 0.5).toFixed(1)} p95=${quantile(latencies, 0.95).toFixed(1)}` +
    ` min=${latencies[0].toFixed(1)} max=${latencies[latencies.length - 1].toFixed(1)}`);
  console.log(`host CPU: ${((cpu1 - cpu0) / viewerSeconds * 1000).toFixed(1)} ms per viewer-second`);

  const sent = (s) => firstMicros / 1000 + s.rtp / 90;
  console.log(`where it goes, p50 ms: to browser ${median(samples.map((s) => s.received - sent(s))).toFixed(1)}` +
    ` · held ${median(samples.map((s) => s.presented - s.received - s.decode)).toFixed(1)}` +
    ` · decode ${median(samples.map((s) => s.decode)).toFixed(1)}` +
    ` · to vsync ${median(samples.map((s) => s.display - s.presented)).toFixed(1)}` +
    ` (app frame -> expected display p50 ${median(samples.map((s) => s.display - sent(s))).toFixed(1)})`);
  const a = stats0.video, b = stats1.video;
  const per = (total, count) => {
    const n = (b[count] || 0) - (a[count] || 0);
    return n > 0 ? ((((b[total] || 0) - (a[total] || 0)) / n) * 1000).toFixed(1) : 'n/a';
  };
  console.log(`getStats per picture ms: jitter buffer ${per('jitterBufferDelay', 'jitterBufferEmittedCount')}` +
    ` (target ${per('jitterBufferTargetDelay', 'jitterBufferEmittedCount')},` +
    ` minimum ${per('jitterBufferMinimumDelay', 'jitterBufferEmittedCount')})` +
    ` · decode ${per('totalDecodeTime', 'framesDecoded')}` +
    ` · processing ${per('totalProcessingDelay', 'framesDecoded')}` +
    ` · assembly ${per('totalAssemblyTime', 'framesAssembledFromMultiplePackets')}`);
  console.log(`answer's header extensions: ${stats1.extmap.join(' ') || 'none'}`);
} finally {
  await browser.close();
  await room.close();
}
