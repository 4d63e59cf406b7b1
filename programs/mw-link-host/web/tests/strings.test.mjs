import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import * as core from "../viewer-core.mjs";

test("both tables hold the same 126 keys, none empty, no CJK in English", () => {
  const audit = core.auditStrings(core.STRINGS);
  assert.deepEqual(audit, { keys: 126, missing: [], empty: [], cjkInEnglish: [] });
});

test("the audit reports a missing, an empty and a CJK entry", () => {
  const audit = core.auditStrings({
    zh: { a: "甲", b: "", c: "丙" },
    en: { a: "A", c: "中" },
  });
  assert.deepEqual(audit, { keys: 3, missing: ["en:b"], empty: ["zh:b"], cjkInEnglish: ["c"] });
});

test("every key the page or its core asks for exists", () => {
  const here = new URL("..", import.meta.url);
  const sources = ["index.html", "viewer-core.mjs"].map((f) => readFileSync(new URL(f, here), "utf8"));
  const used = new Set();
  for (const text of sources) {
    for (const m of text.matchAll(/\bt\("([A-Za-z]+)"/g)) used.add(m[1]);
    for (const m of text.matchAll(/data-i18n(?:-title|-aria|-placeholder)?="([A-Za-z]+)"/g)) used.add(m[1]);
  }
  assert.ok(used.size > 60, `only ${used.size} keys found`);
  const missing = [...used].filter((k) => !(k in core.STRINGS.en));
  assert.deepEqual(missing, []);
});

test("language choice", () => {
  const cases = [
    ["EN-gb", "zh-CN", "en"],
    ["zh", "en-US", "zh"],
    ["fr", "zh-TW", "zh"],
    ["fr", "en-US", "en"],
    [null, "", "zh"],
    [null, undefined, "zh"],
    [null, "ZH-Hant", "zh"],
    [null, "zht", "en"],
  ];
  for (const [param, pref, lang] of cases) {
    assert.equal(core.pickLanguage(param, pref), lang, `${param} / ${pref}`);
  }
});

test("lookup: functions, and a missing key answers empty and is reported once", () => {
  const logged = [];
  const t = core.makeTranslator(core.STRINGS, "en", (m) => logged.push(m));
  assert.equal(t("viewers", 1), "1 viewer");
  assert.equal(t("viewers", 3), "3 viewers");
  assert.equal(core.makeTranslator(core.STRINGS, "zh")("viewers", 1), "1 人在看");
  assert.equal(t("rememberedToast", "0a3f"), "This browser is remembered — no code next time (0a3f)");
  assert.equal(t("rememberedToast", ""), "This browser is remembered — no code next time");
  assert.equal(t("nope"), "");
  assert.equal(t("nope"), "");
  assert.deepEqual(t.misses, ["nope"]);
  assert.deepEqual(logged, ["STRINGS.en has no nope"]);
});
