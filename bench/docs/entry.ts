// What the Docs benchmark runs in Chromium, bundled from the front end's
// own sources: a 100-page Doc in the editor with pagination on.
import { Editor, Extension, type JSONContent } from "@tiptap/core";
import * as docx from "docx";
import { docExtensions } from "../../web/src/features/docs/extensions";
import { measureBlocks, paginationPlugin, relayoutNow } from "../../web/src/features/docs/pagination";
import { DEFAULT_PAGE_SETUP } from "../../web/src/features/docs/pageSetup";
import { buildDocx, docToDocx } from "../../web/src/features/docs/docx";

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const SENTENCE = "The quarterly plan keeps every team's work in one place, with dates, owners and the next step written down. ";

// About seven paragraphs of five lines make a Letter page, so most pages
// end inside a paragraph; every tenth block is a heading.
function bigDoc(pages: number): JSONContent {
  const content: JSONContent[] = [];
  for (let i = 0; i < pages * 7; i++) {
    content.push(i % 10 === 0
      ? { type: "heading", attrs: { level: 2 }, content: [{ type: "text", text: `Section ${i / 10 + 1}` }] }
      : { type: "paragraph", content: [{ type: "text", text: SENTENCE.repeat(4) }] });
  }
  return { type: "doc", content };
}

async function run() {
  const style = document.createElement("style");
  style.textContent = `.fg-docs-editor { width: 816px; } .fg-docs-editor > .tiptap { padding: 0 96px; font: 14px/1.5 Arial, sans-serif; }
    .fg-docs-editor > .tiptap > * { margin-top: 0; } .fg-docs-editor .tiptap p { margin: 0 0 0.75em; } .fg-docs-editor .tiptap h2 { margin: 0 0 0.5em; }
    .fg-page-break { padding-top: var(--fg-page-filler); } .fg-docs-editor > .tiptap::before { content: ""; display: block; height: var(--fg-page-top); }`;
  document.head.append(style);
  const host = document.createElement("div");
  host.className = "fg-docs-editor";
  document.body.append(host);
  const doc = bigDoc(100);
  const setup = { ...DEFAULT_PAGE_SETUP };
  let pages = 0;
  const editor = new Editor({
    element: host, content: doc,
    extensions: [...docExtensions(), Extension.create({ name: "pagination", addProseMirrorPlugins: () => [paginationPlugin(() => setup, (n) => { pages = n; })] })],
  });
  pages = relayoutNow(editor.view, setup);
  const middle = Math.floor(editor.state.doc.content.size / 2);
  const keystroke = () => editor.view.dispatch(editor.state.tr.insertText("x", middle));
  const ours: number[] = [];
  const anchor: number[] = [];
  for (let i = 0; i < 21; i++) {
    // The keystroke, then what pagination does after it: measure, break,
    // redraw the boundaries, and the layout that follows.
    keystroke();
    let t = performance.now();
    relayoutNow(editor.view, setup, false);
    void document.body.offsetHeight;
    ours.push(performance.now() - t);
    // The same keystroke and only reading every block's height.
    keystroke();
    t = performance.now();
    measureBlocks(editor.view, editor.state.doc);
    anchor.push(performance.now() - t);
  }

  // A run takes some 20 ms: four of each first (the engine compiles
  // both paths), then enough runs that one collection or a busy neighbour
  // does not decide the median.
  const exportRuns: number[] = [];
  const packRuns: number[] = [];
  const buildRuns: number[] = [];
  // Each round's export against the same round's Packer: the load of the
  // moment weighs on both.
  const ratios: number[] = [];
  const exportOnce = async () => {
    const t = performance.now();
    await docToDocx(doc, setup, async () => null, async () => docx);
    return performance.now() - t;
  };
  const packOnce = async () => {
    let t = performance.now();
    const prebuilt = await buildDocx(docx, doc, setup, async () => null);
    const built = performance.now() - t;
    t = performance.now();
    await docx.Packer.toBlob(prebuilt);
    return [built, performance.now() - t];
  };
  for (let i = 0; i < 4 + 24; i++) {
    // Each goes first in every other round, so that neither always meets
    // the garbage the other left.
    let exported: number, built: number, packed: number;
    if (i % 2) {
      exported = await exportOnce();
      [built, packed] = await packOnce();
    } else {
      [built, packed] = await packOnce();
      exported = await exportOnce();
    }
    if (i < 4) continue;
    exportRuns.push(exported);
    buildRuns.push(built);
    packRuns.push(packed);
    ratios.push(exported / packed);
  }
  const cut = host.querySelectorAll(".tiptap > p > .fg-page-break").length;
  return { pages, cut, ours: median(ours), anchor: median(anchor), exportMs: median(exportRuns), packMs: median(packRuns), buildMs: median(buildRuns), ratio: median(ratios) };
}

(window as unknown as { docsBench: typeof run }).docsBench = run;
