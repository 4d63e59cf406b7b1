import { test } from "node:test";
import assert from "node:assert/strict";
import * as core from "../viewer-core.mjs";

test("text diff: insertions, deletions, autocorrection and composed text", () => {
  const cases = [
    ["", "a", 0, "a"],
    ["a", "ab", 0, "b"],
    ["abc", "ab", 1, ""],
    ["teh", "the", 2, "he"],
    ["", "你好", 0, "你好"],
    ["a😀b", "ab", 1, ""],   // one code point, two UTF-16 units
    ["xyz", "xyz", 0, ""],
    ["abab", "ab", 2, ""],   // the suffix never overlaps the prefix
  ];
  for (const [mirror, field, deleted, inserted] of cases) {
    assert.deepEqual(core.textDiff(mirror, field), { deleted, inserted }, `${mirror} -> ${field}`);
  }
});

test("typing bar tail keeps the last 24 code points", () => {
  assert.deepEqual(core.typingTail("abc"), { cut: false, tail: "abc" });
  const long = "中".repeat(30);
  assert.deepEqual(core.typingTail(long), { cut: true, tail: "中".repeat(24) });
  assert.equal(core.dropLastCodePoint("a😀"), "a");
});

test("key map self-test and latched keys", () => {
  assert.deepEqual(core.keyMapSelfTest().failures, []);
  assert.equal(core.latchedKeyName("a"), "A");
  assert.equal(core.latchedKeyName(" "), "Space");
  assert.equal(core.latchedKeyName("Enter"), null);
  assert.equal(core.latchedKeyName("ArrowLeft"), null);
});
