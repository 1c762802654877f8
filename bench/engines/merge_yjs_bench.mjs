// The merge engine's mergeYjsStates on 1,000 Yjs updates (three devices
// typing into a text, filling an array and a map, one update a change)
// against Y.mergeUpdates on the same updates under Node, with equal bytes.
// Target: <= 1.5x.
// node merge_yjs_bench.mjs <engines-dist>
import { createRequire } from "node:module";
import { args, interleaved, loadAverage, print_, readBytes } from "./common.mjs";

const [dist] = args;
const Y = createRequire(new URL("../../engines/package.json", import.meta.url))("yjs");
const glue = await import(`${dist}/glue/engine.js`);
const { createMergeModule } = await import(`${dist}/merge/module.js`);
const merge = createMergeModule(await glue.loadEngine(await readBytes(`${dist}/merge/ferngrove_merge.wasm`)));

let seed = 5;
const rand = (n) => ((seed = (seed * 1103515245 + 12345) % 2147483648) >>> 8) % n;
const docs = [11, 22, 33].map((id) => Object.assign(new Y.Doc(), { clientID: id }));
const updates = [];
docs.forEach((d) => d.on("update", (u) => updates.push(u)));
while (updates.length < 1000) {
  const d = docs[rand(3)];
  const t = d.getText("body");
  const k = rand(10);
  if (k < 6) t.insert(rand(t.length + 1), "word " + rand(100));
  else if (k < 7 && t.length > 4) t.delete(rand(t.length - 3), 3);
  else if (k < 8) d.getArray("list").push([{ n: rand(1000), s: "item" }]);
  else if (k < 9) d.getMap("props").set("k" + rand(20), rand(1 << 20));
  else Y.applyUpdate(d, Y.encodeStateAsUpdate(docs[rand(3)], Y.encodeStateVector(d)));
}
const set = updates.slice(0, 1000);
const want = Y.mergeUpdates(set);
const got = merge.mergeYjsStates(set);
if (Buffer.compare(Buffer.from(want), Buffer.from(got)) !== 0) throw new Error("the merged updates differ");

const r = interleaved({ ours: () => merge.mergeYjsStates(set), theirs: () => Y.mergeUpdates(set) }, 21);
const load = await loadAverage();
print_(`merge (node) mergeYjsStates, 1,000 updates (${want.length} bytes merged): ${r.ours.toFixed(2)} ms, ` +
  `Y.mergeUpdates ${r.theirs.toFixed(2)} ms, ratio ${r.ratio("ours", "theirs").toFixed(2)}x ` +
  `(quartiles ${r.quartiles("ours", "theirs").map((x) => x.toFixed(2)).join("-")}), load ${load}`);
