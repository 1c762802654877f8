// Builds page.ts with the front end's own Vite and runs it in Debian's
// Chromium; prints each measure beside its anchor and the ratio.
// Usage: node bench/notes/notes.mjs <web-dir> (FG_ENGINES_DIST: the engines'
// build when it is not <web-dir>/../build/engines-dist)
import { join, resolve } from "node:path";
import { bundlePage, launchChromium, servePageScript } from "../../tests/frontend/chromium.mjs";

const webDir = resolve(process.argv[2] ?? "web");
// The page sits outside web/: its own imports resolve to the front end's packages.
const dist = process.env.FG_ENGINES_DIST ?? resolve(webDir, "..", "build", "engines-dist");
const script = await bundlePage(webDir, join(import.meta.dirname, "page.ts"), {
  ...Object.fromEntries(["@codemirror/view", "@codemirror/state"].map((p) => [p, join(webDir, "node_modules", p)])),
  "@ferngrove/store-wasm": join(dist, "store", "index.js"),
});
const { server, origin } = await servePageScript(script, "notes bench");
const chromium = await launchChromium(webDir);
try {
  const page = chromium.browser.pages()[0] ?? (await chromium.browser.newPage());
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(origin + "/");
  await page.waitForFunction(() => typeof window.runNotesBench === "function");
  const r = await page.evaluate(() => window.runNotesBench());
  const row = (name, ours, anchor, target) =>
    console.log(`${name}: ${ours.toFixed(3)} ms against ${anchor.toFixed(3)} ms = ${(ours / anchor).toFixed(2)}× (target ≤ ${target}×)`);
  row("keystroke on a 1 MB note, note editor vs bare CodeMirror + Markdown", r.editor.ours, r.editor.bare, 1.5);
  console.log(`  the status line's recount after a pause in typing (text, words, title): ${r.editor.recount.toFixed(3)} ms`);
  row("word count of 1 MB vs split(/\\s+/)", r.words.ours, r.words.split, 3);
  row(`unlinked mentions over 5,000 notes (${r.mentions.found} found) vs an indexOf scan (${r.mentions.scanned})`, r.mentions.ours, r.mentions.scan, 3);
  console.log(`  the first query, which also makes the shown text of the blocks it finds: ${r.mentions.cold.toFixed(3)} ms`);
} finally {
  await chromium.close();
  server.close();
}
