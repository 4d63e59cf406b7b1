import { test } from "node:test";
import assert from "node:assert/strict";
import * as core from "../viewer-core.mjs";

test("taps 100 ms apart count 1, 2, 3, 3; a tap 15 px away starts again", () => {
  let last = null;
  const counts = [];
  for (let i = 0; i < 4; i++) {
    const r = core.nextTap(last, i * 100, 50, 50);
    counts.push(r.count);
    last = r.tap;
  }
  assert.deepEqual(counts, [1, 2, 3, 3]);
  assert.equal(core.nextTap(last, 400, 65, 50).count, 1);
  assert.equal(core.nextTap(last, 300 + 351, 50, 50).count, 1);
});

test("two fingers: pinch, scroll or undecided", () => {
  const c0 = { x: 100, y: 100 };
  const cases = [
    // [startDist, separation, centre travel (x), expected]
    [100, 100, 20, ""],
    [100, 100, 24, "scroll"],
    [100, 130, 10, "pinch"],
    [100, 130, 40, "scroll"],
    [0, 0, 0, ""],
  ];
  for (const [startDist, sep, travel, mode] of cases) {
    assert.equal(core.decideTwoFinger(startDist, c0, sep, { x: 100 + travel, y: 100 }), mode,
      JSON.stringify([startDist, sep, travel]));
  }
});

test("a pinch keeps the point between the fingers still and stays within 1..6", () => {
  const base = { distance: 100, zoom: 1, panX: 0, panY: 0 };
  const step = core.pinchStep(base, 200, { x: 50, y: 80 });
  assert.equal(step.zoom, 2);
  // The stage point under the fingers maps to the same layer point before and after.
  assert.equal((50 - step.panX) / step.zoom, 50);
  assert.equal((80 - step.panY) / step.zoom, 80);
  assert.equal(core.pinchStep(base, 10, { x: 0, y: 0 }).zoom, 1);
  assert.equal(core.pinchStep(base, 10000, { x: 0, y: 0 }).zoom, 6);
  assert.equal(core.pinchStep({ ...base, distance: 0 }, 50, { x: 0, y: 0 }).zoom, 1);
});

test("wheel units: pixels, lines and pages, negated once by the queue", () => {
  // The queue subtracts what it is given; a wheel towards the end of the document scrolls down.
  const lines = core.wheelTravel(0, 3, 1, 800, 480);
  assert.equal(-lines.y, 0.1);
  assert.equal(-core.wheelTravel(0, 100, 0, 800, 500).y, 0.2);
  assert.equal(-core.wheelTravel(0, 1, 2, 800, 500).y, 1);
  assert.equal(-core.wheelTravel(80, 0, 0, 800, 500).x, 0.1);
});
