import { test } from "node:test";
import assert from "node:assert/strict";
import * as core from "../viewer-core.mjs";

const t = core.makeTranslator(core.STRINGS, "en");
const watching = { state: "watching", canControl: true, soundTrack: true, soundOn: true, quality: "auto", rtt: [] };

test("round trip: median of the last five, slow above 50 ms, nothing without samples", () => {
  assert.equal(core.rttMedian([10, 80, 20]), 20);
  assert.equal(core.rttMedian([40, 60, 70, 90]), 70);
  assert.equal(core.rttMedian([100, 100, 100, 1, 1, 1]), 1);  // only the last five
  assert.equal(core.rttMedian([]), null);
  assert.deepEqual([core.statusSpans({ ...watching, rtt: [10, 80, 20] }, t).rtt,
    core.statusSpans({ ...watching, rtt: [40, 60, 70, 90] }, t).rtt], ["20 ms", "Slow link"]);
  assert.equal(core.statusSpans(watching, t).rtt, "");
});

test("status spans by state", () => {
  const cases = [
    [{ state: "waiting" }, { role: "Not connected", quality: "" }],
    [{ state: "connecting" }, { role: "Connecting…" }],
    [{ state: "connecting", relayHint: true }, { role: "Trying the relay…" }],
    [{ state: "failed" }, { role: "Disconnected" }],
    [{ ...watching, canControl: false }, { role: "View only", roleAttr: "viewer" }],
    [{ ...watching, soundOn: false }, { sound: "Muted" }],
    [{ ...watching, soundTrack: false, soundOn: false }, { sound: "" }],
    [{ ...watching, viewers: 0 }, { viewers: "" }],
    [{ ...watching, viewers: 3 }, { viewers: "3 viewers" }],
    [{ ...watching, quality: "bogus" }, { quality: "Auto" }],
    [{ ...watching, quality: "clear" }, { quality: "Clear" }],
  ];
  for (const [state, expect] of cases) {
    const spans = core.statusSpans(state, t);
    for (const [k, v] of Object.entries(expect)) assert.equal(spans[k], v, `${JSON.stringify(state)} ${k}`);
  }
});

test("target label and foreground", () => {
  assert.equal(core.targetLabel(null, t), "Whole screen");
  assert.equal(core.targetLabel({ kind: "app", name: "", id: "x" }, t), "x");
  assert.equal(core.targetLabel({ kind: "app", name: "", id: null }, t), "An app");
  assert.equal(core.targetLabel({ kind: "weird" }, t), "Whole screen");
  const current = core.targetAfterForeground({ kind: "current", name: "" }, { name: "Notes" });
  assert.equal(core.targetLabel(current, t), "Notes");
  const app = { kind: "app", id: "a", name: "Mail" };
  assert.equal(core.targetAfterForeground(app, { name: "Notes" }), app);
  assert.deepEqual(core.targetFromMessage({}), { kind: "desktop", id: null, name: "" });
  assert.deepEqual(core.sanitizeApps([null, { name: "no id" }, { id: "a", name: "A", active: true }]),
    [{ id: "a", name: "A", active: true }]);
  assert.deepEqual(core.sanitizeApps("nope"), []);
});

test("pending requests stay bounded and settle into round trips", () => {
  const p = new core.PendingRequests();
  for (let i = 1; i <= 300; i++) p.track(`c${i}`, i);
  assert.ok(p.size <= 256);
  assert.equal(p.settle("c300", 310), 10);
  assert.equal(p.settle("c300", 320), null);
  // Old entries go first by age.
  const q = new core.PendingRequests();
  q.track("old", 0);
  for (let i = 1; i <= 256; i++) q.track(`n${i}`, 70000);
  assert.equal(q.settle("old", 70001), null);
  assert.equal(q.size, 256);
});
