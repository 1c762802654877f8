// The stream engine's runStream under Node on a workspace of 5,000 tasks and
// 2,000 notes (3 MB of snapshot): filter and sort the tasks, count the
// notes' words, record 201 changes; against quickjs-emscripten running the
// same host side (engines/stream/src/host.js) and script over the same
// input, with equal results. Targets: warm <= 1.2x, cold (each side's first
// run, in a fresh module) <= 1.5x.
//
// A fresh module needs a fresh process (V8 keeps a module's compiled code
// for the life of the process, keyed by its bytes, and would hand a second
// "fresh" module the first one's optimised code), so each cold sample is a
// child process timing one side's load and first run, the two sides in
// turn, the order reversed every other pair; the figure is the median of
// the pairs' ratios, as the warm one is.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { args, interleaved, loadAverage, median, now, print_, readBytes } from "./common.mjs";

const [dist, coldSide] = args;
const glue = await import(pathToFileURL(join(dist, "glue", "engine.js")).href);
const { createStreamModule } = await import(pathToFileURL(join(dist, "stream", "module.js")).href);
const wasm = await readBytes(join(dist, "stream", "ferngrove_stream.wasm"));
const enginesRequire = createRequire(new URL("../../engines/package.json", import.meta.url));
const { newQuickJSWASMModule } = await import(pathToFileURL(enginesRequire.resolve("quickjs-emscripten")).href);
const host = readFileSync(new URL("../../engines/stream/src/host.js", import.meta.url), "utf8");

const words = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu".split(" ");
let seed = 1;
const rnd = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
const tasks = Array.from({ length: 5000 }, (_, i) => ({ id: `task-${i.toString(16).padStart(8, "0")}-0000`,
  title: `Task ${i} ${words[i % 12]}`, completed: rnd() < 0.3, priority: 1 + (i % 4),
  due_date: i % 3 ? `2026-12-${String(1 + (i % 28)).padStart(2, "0")}` : null }));
const notes = Array.from({ length: 2000 }, (_, i) => ({ id: `note-${i}`, title: `Note ${i}`,
  content: Array.from({ length: 200 }, () => words[Math.floor(rnd() * 12)]).join(" "), tags: [words[i % 12]],
  format: "markdown", updated_at: "2026-12-01T10:00:00Z" }));
const input = JSON.stringify({ now: "2026-12-16T09:00", tasks, notes, events: [] });
const script = `
const open = fg.tasks.filter((t) => !t.completed).sort((a, b) => b.priority - a.priority || (a.title < b.title ? -1 : a.title > b.title ? 1 : 0));
let words = 0;
for (const n of fg.notes) words += n.content.split(/\\s+/).filter(Boolean).length;
for (const t of open.slice(0, 100)) fg.addTags(t, ["review"]);
for (const t of open.filter((t) => t.due_date && t.due_date < fg.today).slice(0, 100)) fg.completeTask(t);
fg.createFile("Summary", "Words: " + words + ", open: " + open.length);
console.log(words, open.length);`;

const engineRun = (mod) => () => mod.runStream(script, input);
const quickjsRun = (QuickJS) => () => {
  const ctx = QuickJS.newContext();
  try {
    const h = ctx.unwrapResult(ctx.evalCode(host, "fg-host"));
    const begin = ctx.getProp(h, "begin");
    const finish = ctx.getProp(h, "finish");
    const text = ctx.newString(input);
    ctx.unwrapResult(ctx.callFunction(begin, ctx.undefined, text)).dispose();
    ctx.unwrapResult(ctx.evalCode(script, "script")).dispose();
    const out = ctx.unwrapResult(ctx.callFunction(finish, ctx.undefined, ctx.undefined, ctx.undefined));
    const s = ctx.getString(out);
    for (const v of [out, text, begin, finish, h]) v.dispose();
    return s;
  } finally {
    ctx.dispose();
  }
};

// Cold: a fresh module, its first run (compile included).
const cold = async (make) => {
  const s = now();
  const run = await make();
  const out = run();
  return { ms: now() - s, out, run };
};
const makeOurs = async () => engineRun(createStreamModule(await glue.loadEngine(wasm)));
const makeTheirs = async () => quickjsRun(await newQuickJSWASMModule());
if (coldSide) {
  // One cold sample, in a child process of the run below.
  const { ms, out } = await cold(coldSide === "ours" ? makeOurs : makeTheirs);
  print_(JSON.stringify({ ms, out }));
  process.exit(0);
}
const PAIRS = 7;
const coldSample = (side) =>
  JSON.parse(execFileSync(process.execPath, [fileURLToPath(import.meta.url), dist, side], { encoding: "utf8", maxBuffer: 1 << 26 }).trim().split("\n").pop());
const coldMs = { ours: [], theirs: [] };
const coldRatios = [];
let outs = null;
for (let i = 0; i < PAIRS; i++) {
  const order = i % 2 ? ["theirs", "ours"] : ["ours", "theirs"];
  const got = {};
  for (const side of order) got[side] = coldSample(side);
  if (got.ours.out !== got.theirs.out) throw new Error(`results differ:\n${got.ours.out.slice(0, 300)}\n${got.theirs.out.slice(0, 300)}`);
  outs = got;
  coldMs.ours.push(got.ours.ms);
  coldMs.theirs.push(got.theirs.ms);
  coldRatios.push(got.ours.ms / got.theirs.ms);
}
const ours = await cold(makeOurs);
const theirs = await cold(makeTheirs);
if (ours.out !== theirs.out || ours.out !== outs.ours.out) throw new Error("results differ between the cold and warm modules");
const loadBefore = await loadAverage();
const warm = interleaved({ ours: ours.run, theirs: theirs.run }, 11, 2);
const [q1, q3] = warm.quartiles("ours", "theirs");
const sorted = coldRatios.slice().sort((a, b) => a - b);
print_(`node runStream, 5,000 tasks + 2,000 notes (${(input.length / 1e6).toFixed(1)} MB), load ${loadBefore}:`);
print_(`  cold: ${median(coldMs.ours).toFixed(0)} ms vs quickjs-emscripten ${median(coldMs.theirs).toFixed(0)} ms, median of ${PAIRS} fresh-process pairs' ratios` +
  ` ${median(coldRatios).toFixed(2)}x (range ${sorted[0].toFixed(2)}-${sorted[sorted.length - 1].toFixed(2)}, target <= 1.5x)`);
print_(`  warm: ${warm.ours.toFixed(0)} ms vs ${warm.theirs.toFixed(0)} ms, median of per-round ratios ${warm.ratio("ours", "theirs").toFixed(2)}x` +
  ` (quartiles ${q1.toFixed(2)}-${q3.toFixed(2)}, target <= 1.2x)`);
