import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";

// The page as the build embeds it; CTest passes its path.
const built = process.env.MW_VIEWER_PAGE_HTML;

test("the embedded page is complete and its scripts compile", { skip: !built && "no built page" }, () => {
  const html = readFileSync(built, "utf8");
  assert.ok(!html.includes("<!--VIEWER_CORE-->"));
  assert.ok(!html.includes("@MW_VIEWER_TURN_PASSWORD@"));
  assert.ok(html.includes(`const LOCAL_TURN_PASSWORD = "${process.env.MW_VIEWER_TURN_PASSWORD}";`));
  const scripts = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
  assert.equal(scripts.length, 2);
  for (const code of scripts) new vm.Script(code);  // throws on a syntax error
  // The core's declarations are plain globals for the page's own script.
  assert.ok(/\nfunction pickLanguage\(/.test(scripts[0]));
  assert.ok(!/\nexport /.test(scripts[0]));
});

test("page texts go in as text, never as markup", () => {
  const html = readFileSync(new URL("../index.html", import.meta.url), "utf8");
  for (const sink of ["innerHTML", "outerHTML", "insertAdjacentHTML", "document.write"]) {
    assert.ok(!html.includes(sink), sink);
  }
});
