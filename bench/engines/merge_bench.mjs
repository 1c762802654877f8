// The merge engine's mergeTextStructured on a 20,000-line text with 200
// edits a side (changed, inserted and deleted lines, a few on the same
// lines), against node-diff3's diff3Merge over the same texts split into
// lines, in the same runtime (Node or jsc), with equal merged texts.
// Target: <= 1.0x.
// node merge_bench.mjs <engines-dist> <node-diff3's diff3.mjs>
import { args, interleaved, loadAverage, print_, readBytes, rt } from "./common.mjs";

const [dist, diff3Path] = args;
const glue = await import(`${dist}/glue/engine.js`);
const { createMergeModule } = await import(`${dist}/merge/module.js`);
const { diff3Merge } = await import(diff3Path);
const merge = createMergeModule(await glue.loadEngine(await readBytes(`${dist}/merge/ferngrove_merge.wasm`)));

let seed = 20261216;
const rand = (n) => ((seed = (seed * 1103515245 + 12345) % 2147483648) % n);
const base = Array.from({ length: 20_000 }, (_, i) => `line ${i}: ${"word ".repeat(1 + (i % 9))}`);
const edit = (side) => {
  const out = [...base];
  for (let k = 0; k < 200; k++) {
    // Spread over the text; the 10th edit of each side lands on the same line.
    const at = k % 10 === 0 ? k * 97 : rand(out.length);
    const kind = rand(3);
    if (kind === 0) out[at] = `${side} changed ${k}`;
    else if (kind === 1) out.splice(at, 0, `${side} added ${k}`);
    else out.splice(at, 1);
  }
  return out.join("\n") + "\n";
};
const baseText = base.join("\n") + "\n";
const local = edit("local");
const remote = edit("remote");

const lines = (s) => s.slice(0, -1).split("\n");
const theirs = () => diff3Merge(lines(local), lines(baseText), lines(remote));
const ours = () => merge.mergeTextStructured(local, baseText, remote);

// Same merge: the clean text joined, each conflict as local then remote.
const joinOurs = (m) => m.regions.map((r) => ("type" in r ? r.content : r.local + r.remote)).join("");
const joinTheirs = (m) => m.map((r) => (r.ok ? r.ok : [...r.conflict.a, ...r.conflict.b]).map((l) => l + "\n").join("")).join("");
const a = ours();
if (joinOurs(a) !== joinTheirs(theirs())) throw new Error("the merges differ");

const r = interleaved({ ours, theirs }, 21);
const load = await loadAverage();
const conflicts = a.regions.filter((x) => !("type" in x)).length;
print_(`merge (${rt}) mergeTextStructured, 20,000 lines, 200 edits a side (${conflicts} conflicts): ` +
  `${r.ours.toFixed(2)} ms, node-diff3 ${r.theirs.toFixed(2)} ms, ratio ${r.ratio("ours", "theirs").toFixed(2)}x ` +
  `(quartiles ${r.quartiles("ours", "theirs").map((x) => x.toFixed(2)).join("-")})${load ? `, load ${load}` : ""}`);
