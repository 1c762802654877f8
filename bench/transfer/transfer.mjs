// Import readers against their anchors in the same run, under Node:
// a 1,000-file vault read into a preview against reading the same files'
// raw texts (target ≤ 2×), and 10,000 task rows of CSV against papaparse
// parsing the same text with headers (target ≤ 2×).
// Usage: node bench/transfer/transfer.mjs <web-dir>
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createRequire } from "node:module";
import { pathToFileURL } from "node:url";

const webDir = resolve(process.argv[2] ?? "web");
const require = createRequire(join(webDir, "package.json"));
const { build } = await import(pathToFileURL(require.resolve("vite")).href);
const Papa = require("papaparse");
const out = await build({
  configFile: false, root: webDir, logLevel: "warn",
  build: { write: false, minify: false, ssr: true, lib: { entry: join(import.meta.dirname, "entry.ts"), formats: ["es"], fileName: "entry" } },
});
const code = (Array.isArray(out) ? out[0] : out).output[0].code;
const m = await import(`data:text/javascript;base64,${Buffer.from(code).toString("base64")}`);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
async function time(fn, runs = 9) {
  await fn();
  const ts = [];
  for (let i = 0; i < runs; i++) {
    const t = performance.now();
    await fn();
    ts.push(performance.now() - t);
  }
  return median(ts);
}
const report = (name, ours, anchor) => console.log(`${name}: ${ours.toFixed(2)} ms against ${anchor.toFixed(2)} ms = ${(ours / anchor).toFixed(2)}×`);

// A vault of 1,000 notes in 20 folders, each with front matter, tags,
// wiki links, a highlight, a comment and a callout.
const root = mkdtempSync(join(tmpdir(), "fg-vault-bench-"));
const paths = [];
for (let i = 0; i < 1000; i++) {
  const dir = join(root, "vault", `area-${i % 20}`);
  mkdirSync(dir, { recursive: true });
  const body = [`---`, `title: Note ${i}`, `tags: [project, topic-${i % 7}]`, `---`, `# Note ${i}`, "",
    ...Array.from({ length: 12 }, (_, j) => `Line ${j} links [[Note ${(i + j) % 1000}]] and [[Other ${j}|alias]] with ==key== text #tag${j % 5} %%aside%% and more words here.`),
    "> [!tip] Remember this", "```", "code #notatag ==x==", "```", ""].join("\n");
  const path = join(dir, `note-${i}.md`);
  writeFileSync(path, body);
  paths.push(path);
}
const sourceFiles = () => paths.map((p) => ({
  name: p.slice(p.lastIndexOf("/") + 1), path: p.slice(root.length + 1), type: "text/markdown", size: 0,
  text: () => readFile(p, "utf8"), bytes: async () => new Uint8Array(await readFile(p)),
}));
const raw = await time(async () => { for (const f of sourceFiles()) await f.text(); });
const preview = await time(async () => m.notesPreview(await m.importObsidianVault(sourceFiles()), { recreateFolders: true }));
report("1,000-file vault to a preview vs reading the raw texts", preview, raw);
rmSync(root, { recursive: true, force: true });

const rows = ["Title,Description,Priority,Due Date,Tags,Status,Created Date"];
for (let i = 0; i < 10_000; i++)
  rows.push(`"Task ${i}, with comma","Line one ""quoted""\nline two",${["P1", "high", "low", "2"][i % 4]},2024-${String(1 + (i % 12)).padStart(2, "0")}-15,home;work|x,${i % 3 ? "todo" : "done"},2023-01-01`);
const csv = rows.join("\r\n");
const ours = await time(() => m.importTasksCSV(csv));
const papa = await time(() => Papa.parse(csv, { header: true, skipEmptyLines: "greedy" }));
report("10,000 CSV task rows to tasks vs papaparse with headers", ours, papa);
