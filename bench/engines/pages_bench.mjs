// The render engine's pages: composing a 1,000-block page (text blocks with
// marks and lists, and block atoms of every kind) and rendering it to HTML
// (pageCompose, then pageToHtml) against the editor's own serializer,
// @tiptap/html's generateHTML, over the same content, its atoms a node of
// the same shape that renders their main fields. Under Node. Target <= 1.0x.
// Then tiptapToHtml of a 5,000-block document against generateHTML.
// node pages_bench.mjs <engines-dist> <engines' node_modules>
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { args, interleaved, loadAverage, print_, readBytes } from "./common.mjs";

const [dist, modules] = args;
// The ES modules by path, so that the serializer, its core and the kit
// share one copy of the core.
const esm = (path) => import(pathToFileURL(join(modules, "@tiptap", path)).href);
const { generateHTML } = await esm("html/dist/server/index.js");
const { Node } = await esm("core/dist/index.js");
const { default: StarterKit } = await esm("starter-kit/dist/index.js");
const glue = await import(`${dist}/glue/engine.js`);
const { createRenderModule } = await import(`${dist}/render/module.js`);
const render = createRenderModule(await glue.loadEngine(await readBytes(`${dist}/render/ferngrove_render.wasm`)));

const BLOCKS = 1000;
const text = (t, marks) => (marks ? { type: "text", text: t, marks } : { type: "text", text: t });
const para = (i) => ({ type: "paragraph", content: [text(`Fresh loaves every morning, batch ${i}, `), text("baked", [{ type: "bold" }]),
  text(" with "), text("rye & spelt", [{ type: "italic" }, { type: "link", attrs: { href: `https://rye.example/${i}` } }]), text(".")] });
const kinds = ["text", "inventory", "links", "faq", "action", "divider", "image", "gallery", "tasks", "notes"];
const atom = (i) => {
  const kind = kinds[i % kinds.length];
  const block = {
    text: { content: `Callout ${i}: open late on Fridays`, style: "callout" },
    inventory: { categories: [{ name: "Bread", items: [{ name: `Rye ${i}`, price: 4.5, description: "Sourdough" }, { name: "Spelt", price: 5 }] }] },
    links: { links: [{ kind: "website", value: `https://rye.example/${i}` }, { kind: "email", value: "hello@rye.example" }] },
    faq: { items: [{ question: "Open Sundays?", answer: "From nine to one." }] },
    action: { label: "Order now", url: "https://rye.example/order", style: "primary" },
    divider: {},
    image: { src: `https://rye.example/${i}.jpg`, alt: "A loaf", title: "Our rye" },
    gallery: { images: [{ src: "https://rye.example/a.jpg", alt: "a", caption: "Morning" }] },
    tasks: { tagIds: [] },
    notes: { formats: [] },
  }[kind];
  return { id: `b${i}`, kind, block };
};
const blocks = Array.from({ length: BLOCKS }, (_, i) => {
  if (i % 3 === 2) return atom(i);
  if (i % 9 === 1) return { type: "heading", attrs: { level: 2 }, content: [text(`Section ${i}`)] };
  if (i % 9 === 4) return { type: "bulletList", content: [0, 1, 2].map((k) => ({ type: "listItem", content: [para(i * 10 + k)] })) };
  return para(i);
});

// The reference side's atom: a node with the same attributes, rendered as
// a section holding the block's fields as text (a lighter rendering than
// the engine's per kind).
const PageBlock = Node.create({
  name: "pageBlock", group: "block", atom: true,
  addAttributes: () => ({ id: { default: "" }, kind: { default: "" }, block: { default: {}, renderHTML: () => ({}) } }),
  renderHTML: ({ node }) => ["section", { class: `fg-block fg-block-${node.attrs.kind}`, "data-block-id": node.attrs.id },
    ["p", {}, Object.values(node.attrs.block).map((v) => (typeof v === "string" ? v : JSON.stringify(v))).join(" ")]],
});
const doc = { type: "doc", content: blocks.map((b) => (b.kind ? { type: "pageBlock", attrs: b } : b)) };
const blocksText = JSON.stringify(blocks);

const ours = () => render.pageToHtml(render.pageCompose("{}", blocksText, undefined, undefined), "");
const theirs = () => generateHTML(doc, [StarterKit, PageBlock]);
const html = ours();
if (html.split('class="fg-block ').length - 1 !== 333 || !html.includes("<h2>Section 1</h2>")) throw new Error("the engine rendered another page");
{ const n = theirs().split('class="fg-block ').length - 1; if (n !== 333) throw new Error(`the serializer rendered another page (${n} blocks)`); }

const t = interleaved({ ours, theirs }, 15);
const [q1, q3] = t.quartiles("ours", "theirs");
const load = await loadAverage();
print_(`render (node) pageCompose + pageToHtml, ${BLOCKS.toLocaleString("en-US")} blocks: ${t.ours.toFixed(1)} ms, generateHTML ` +
  `${t.theirs.toFixed(1)} ms, ratio ${t.ratio("ours", "theirs").toFixed(2)}x (quartiles ${q1.toFixed(2)}–${q3.toFixed(2)})` +
  `${load ? `, load ${load}` : ""}`);

// ---- tiptapToHtml: a 5,000-block rich-text document (paragraphs with
// marks and links, headings, lists) from its JSON text to HTML, against
// generateHTML of the same document. Both answers are checked equal first.
// Target <= 0.2x.
const RICH = 5000;
const richDoc = {
  type: "doc",
  content: Array.from({ length: RICH }, (_, i) => {
    if (i % 9 === 1) return { type: "heading", attrs: { level: 2 }, content: [text(`Section ${i}`)] };
    if (i % 9 === 4) return { type: "bulletList", content: [0, 1, 2].map((k) => ({ type: "listItem", content: [para(i * 10 + k)] })) };
    if (i % 9 === 7) return { type: "blockquote", content: [para(i)] };
    return para(i);
  }),
};
const richText = JSON.stringify(richDoc);
const oursRich = () => render.tiptapToHtml(richText);
const theirsRich = () => generateHTML(richDoc, [StarterKit]);
if (oursRich() !== theirsRich()) throw new Error("tiptapToHtml and generateHTML disagree on the benchmark's document");
const tr = interleaved({ ours: oursRich, theirs: theirsRich }, 15);
const [r1, r3] = tr.quartiles("ours", "theirs");
const loadRich = await loadAverage();
print_(`render (node) tiptapToHtml, ${RICH.toLocaleString("en-US")} blocks: ${tr.ours.toFixed(1)} ms, generateHTML ` +
  `${tr.theirs.toFixed(1)} ms, ratio ${tr.ratio("ours", "theirs").toFixed(2)}x (quartiles ${r1.toFixed(2)}–${r3.toFixed(2)}; target <= 0.2x)` +
  `${loadRich ? `, load ${loadRich}` : ""}`);
