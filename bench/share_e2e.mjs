// The viewer's half of bench/share_e2e.sh: opens the share's page in headless chromium, reads
// the frame stamp of every presented picture (requestVideoFrameCallback, timed at the callback
// on the machine's wall clock) and matches each number against the time the stand-in desktop
// logged for that change. Prints the report.
//   node bench/share_e2e.mjs URL SECONDS DESKTOP_LOG
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const { haveChromium, launch, watching } = await import(join(here, '../tests/browser/room.mjs'));
const [url, secondsText, desktopLog] = process.argv.slice(2);
const seconds = Number(secondsText || 20);
if (!haveChromium) {
  console.log('SKIP: /usr/bin/chromium is not installed');
  process.exit(0);
}

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];

const browser = await launch();
let seen;
try {
  const page = await browser.context.newPage();
  await page.goto(url);
  await watching(page, 30000);
  await new Promise((r) => setTimeout(r, 2000));  // past the first key picture's catch-up
  seen = await page.evaluate((ms) => new Promise((resolve) => {
    // The frame stamp's reader (the same cells and check as the C++ one): 24 cells across the
    // bottom eighth, 20 bits of the number then a 4-bit check, each cell's middle half averaged.
    const CELLS = 24;
    const checkOf = (n) => { let s = 0; for (let k = 0; k < 5; k++) s += (n >>> (4 * k)) & 0xf; return ~s & 0xf; };
    function readStamp(ctx, width, height) {
      if (width < CELLS * 2 || height < 16) return null;
      const rows = Math.floor(height / 8) < 8 ? Math.min(height, 8) : Math.floor(height / 8);
      const top = height - rows;
      const band = ctx.getImageData(0, top, width, rows).data;
      const r0 = Math.floor(rows / 4), r1 = rows - Math.floor(rows / 4);
      let bits = 0;
      for (let cell = 0; cell < CELLS; cell++) {
        const c0 = Math.floor((cell * width) / CELLS), c1 = Math.floor(((cell + 1) * width) / CELLS);
        const q = Math.floor((c1 - c0) / 4);
        let sum = 0, count = 0;
        for (let row = r0; row < r1; row++) {
          for (let col = c0 + q; col < c1 - q; col++) {
            const p = (row * width + col) * 4;
            sum += band[p] + band[p + 1] + band[p + 2];
            count += 3;
          }
        }
        if (count === 0) return null;
        if (sum / count >= 128) bits |= 1 << cell;
      }
      const number = bits & 0xfffff;
      return ((bits >>> 20) & 0xf) === checkOf(number) ? number : null;
    }
    const video = document.getElementById('video');
    const canvas = document.createElement('canvas');
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    const out = [];
    let unreadable = 0;
    const end = performance.now() + ms;
    // Date.now() and timeOrigin + now() are the same clock up to a small drift; take it out.
    const offset = Date.now() - (performance.timeOrigin + performance.now());
    const onFrame = (now, meta) => {
      if (canvas.width !== meta.width || canvas.height !== meta.height) {
        canvas.width = meta.width;
        canvas.height = meta.height;
      }
      ctx.drawImage(video, 0, 0, canvas.width, canvas.height);
      const number = readStamp(ctx, canvas.width, canvas.height);
      if (number === null) unreadable++;
      // The canvas holds the frame showing at callback time, which under load can be newer
      // than the one `meta` describes: timed at the callback, a reading is never early.
      else out.push({ number, presentedMs: performance.timeOrigin + now + offset });
      if (now < end) video.requestVideoFrameCallback(onFrame);
      else resolve({ frames: out, unreadable, size: `${canvas.width}x${canvas.height}` });
    };
    video.requestVideoFrameCallback(onFrame);
  }), seconds * 1000);
} finally {
  await browser.close();
}

// When each number was due on the desktop (µs since 1970), from the stand-in's log.
const due = new Map();
for (const line of readFileSync(desktopLog, 'utf8').split('\n')) {
  if (!line.includes('"frame_stamp"')) continue;
  const entry = JSON.parse(line);
  due.set(entry.number, entry.at_us / 1000);
}
const first = new Map();  // each number's first presentation
for (const f of seen.frames) if (!first.has(f.number)) first.set(f.number, f.presentedMs);
const latencies = [...first].filter(([n]) => due.has(n)).map(([n, at]) => at - due.get(n)).sort((a, b) => a - b);
const numbers = [...first.keys()];
const lo = Math.min(...numbers), hi = Math.max(...numbers);
const changes = [...due.keys()].filter((n) => n >= lo && n <= hi).length;

console.log(`  pictures presented: ${seen.frames.length + seen.unreadable} at ${seen.size} (${seen.unreadable} without a readable stamp)`);
if (!latencies.length) {
  console.log('  no stamp matched a logged desktop change');
  process.exit(1);
}
console.log(`  desktop changes seen: ${first.size} of ${changes} (${((100 * first.size) / changes).toFixed(1)}%)`);
const p50 = quantile(latencies, 0.5), p95 = quantile(latencies, 0.95);
console.log(`  desktop change -> presentation: p50 ${p50.toFixed(1)} ms, p95 ${p95.toFixed(1)} ms, ` +
  `min ${latencies[0].toFixed(1)} ms, max ${latencies[latencies.length - 1].toFixed(1)} ms`);
const early = latencies.filter((v) => v < 0).length;
if (early) console.log(`  readings earlier than their change was due: ${early} (a misread stamp or a clock step)`);
console.log(`  goal p50 < 100 ms: ${p50 < 100 ? 'met' : 'NOT met'}`);
