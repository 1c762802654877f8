// The render engine's Mermaid flowcharts in a Chromium page: mermaidSvg of
// a 200-node flowchart (a tree with cross links, labelled edges and five
// shapes) against mermaid.render of the same source in the same page, each
// side's SVG in hand at the end. Both are checked to draw every node first.
// Target <= 1.0x.
// node page.mjs <engines-dist> <node_modules> <files> mermaid_bench.mjs /dist /nm/mermaid/dist/mermaid.min.js
import { args, interleavedAsync, print_, readBytes } from "./common.mjs";

const [dist, mermaidPath] = args;
const glue = await import(`${dist}/glue/engine.js`);
const { createRenderModule } = await import(`${dist}/render/module.js`);
const render = createRenderModule(await glue.loadEngine(await readBytes(`${dist}/render/ferngrove_render.wasm`)));
await new Promise((resolve, reject) => document.head.append(Object.assign(document.createElement("script"), { src: mermaidPath, onload: resolve, onerror: reject })));
const { mermaid } = globalThis;
mermaid.initialize({ startOnLoad: false, securityLevel: "strict", flowchart: { htmlLabels: false }, maxEdges: 1000 });

const NODES = 200;
const shapes = [["[", "]"], ["(", ")"], ["{", "}"], ["([", "])"], ["((", "))"]];
const lines = ["flowchart TD"];
for (let i = 0; i < NODES; i++) {
  const [open, close] = shapes[i % shapes.length];
  lines.push(`  n${i}${open}Step ${i}${close}`);
}
for (let i = 1; i < NODES; i++) lines.push(`  n${(i - 1) >> 1} ${i % 4 === 0 ? "-->|next|" : "-->"} n${i}`);
for (let i = 0; i + 7 < NODES; i += 13) lines.push(`  n${i} -.-> n${i + 7}`);
const source = lines.join("\n");

let seq = 0;
const ours = async () => render.mermaidSvg(source, undefined, "{}");
const theirs = async () => (await mermaid.render(`bench${seq++}`, source)).svg;
const count = (svg, re) => (svg.match(re) ?? []).length;
const a = await ours(), b = await theirs();
if (count(a, /class="fg-node"/g) !== NODES) throw new Error("the engine drew another chart");
if (count(b, /class="node /g) + count(b, /class="node"/g) < NODES) throw new Error(`mermaid drew another chart (${count(b, /class="node /g)} nodes)`);

const t = await interleavedAsync({ ours, theirs }, 7, 2);
const [q1, q3] = t.quartiles("ours", "theirs");
print_(`render (chromium) mermaidSvg, ${NODES} nodes: ${t.ours.toFixed(1)} ms, mermaid.render ${t.theirs.toFixed(1)} ms, ` +
  `ratio ${t.ratio("ours", "theirs").toFixed(3)}x (quartiles ${q1.toFixed(3)}–${q3.toFixed(3)}; target <= 1.0x)`);
