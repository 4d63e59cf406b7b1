import { test } from "node:test";
import assert from "node:assert/strict";
import * as core from "../viewer-core.mjs";

const near = (a, b, eps = 1e-3) => assert.ok(Math.abs(a - b) <= eps, `${a} != ${b}`);

test("the built-in mapping self-test passes", () => {
  const r = core.pointerMapSelfTest();
  assert.deepEqual(r.failures, []);
  assert.ok(r.accepted > 0 && r.refused > 0);
});

test("drawn rectangle of a wide picture in a phone-shaped stage", () => {
  const contain = core.drawnRect(390, 700, 1600, 900, "contain");
  near(contain.width, 390); near(contain.height, 219.375); near(contain.y, 240.3125);
  const cover = core.drawnRect(390, 700, 1600, 900, "cover");
  near(cover.width, 1244.44, 0.01); near(cover.height, 700); near(cover.x, -427.22, 0.01);
  assert.equal(cover.y, 0);
  assert.equal(core.drawnRect(0, 700, 1600, 900, "cover"), null);
  assert.equal(core.drawnRect(390, 700, NaN, 900, "cover"), null);
});

test("fit sentence and chip", () => {
  const cases = [
    [[1600, 1000, 1600, 1000, "cover"], "fitExact", false],
    [[390, 700, 1600, 900, "contain"], "fitContainNote", true],
    [[390, 700, 1600, 900, "cover"], "fitCoverSides", true],
    [[1600, 900, 900, 1600, "cover"], "fitCoverTopBottom", true],
    [[0, 900, 900, 1600, "cover"], "", false],
  ];
  for (const [args, key, chip] of cases) {
    assert.equal(core.fitSentenceKey(...args), key, JSON.stringify(args));
    assert.equal(core.fitChipShown(...args.slice(0, 4)), chip, JSON.stringify(args));
  }
});

test("edges of the picture map to 0 and 1; a pixel into the bar maps to none", () => {
  assert.deepEqual(core.normalized(450, 196.875, 900, 900, 1600, 900), { u: 0.5, v: 0 });
  assert.equal(core.normalized(450, 195.875, 900, 900, 1600, 900), null);
  assert.equal(core.normalized(450, 703.125, 900, 900, 1600, 900).v, 1);
});

test("pan range: contain at 1x has no room, cover and zoom do", () => {
  // contain: the video box is the letterboxed picture (390 x 219.375 at top 240.3125).
  const contain = core.panRange(390, 700, 1, 0, 240.3125, 390, 219.375);
  assert.deepEqual(contain, { x: [0, 0], y: [0, 0] });
  assert.equal(core.pictureCanMove(1, contain), false);
  // cover: the box overhangs the stage on both sides.
  const cover = core.panRange(390, 700, 1, -427.2, 0, 1244.4, 700);
  near(cover.x[0], -427.2); near(cover.x[1], 427.2);
  assert.deepEqual(cover.y, [0, 0]);
  assert.equal(core.pictureCanMove(1, cover), true);
  // zoomed contain picture still shorter than the stage may slide up and down.
  const zoomed = core.panRange(390, 700, 2, 0, 240.3125, 390, 219.375);
  assert.ok(zoomed.y[0] < zoomed.y[1]);
  assert.deepEqual(core.panRange(390, 700, 2, 0, 0, 0, 0), { x: [0, 0], y: [0, 0] });
});

test("zoom settles: snaps near 1, repairs non-finite values, clamps the pan", () => {
  const none = () => ({ x: [0, 0], y: [0, 0] });
  assert.deepEqual(core.settleZoom(1.0005, 30, 30, none), { zoom: 1, panX: 0, panY: 0 });
  assert.deepEqual(core.settleZoom(NaN, Infinity, NaN, none), { zoom: 1, panX: 0, panY: 0 });
  assert.equal(core.settleZoom(9, 0, 0, none).zoom, core.ZOOM_MAX);
  const wide = () => ({ x: [-100, 0], y: [-50, 0] });
  assert.deepEqual(core.settleZoom(2, -300, 10, wide), { zoom: 2, panX: -100, panY: 0 });
  assert.equal(core.zoomLabel(2.44), "2.4×");
  assert.equal(core.zoomTransform(1.234, -5, 2.5), "translate(1.23px,-5.00px) scale(2.5000)");
});
