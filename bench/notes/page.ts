// The notes benchmarks, run in the page: a keystroke on a 1 MB note in the
// note editor (with the screen's per-keystroke work: the text, its word
// count and title, which the store engine gives) against bare CodeMirror
// with the same Markdown language; the word count against split(/\s+/);
// unlinked mentions over 5,000 notes against an indexOf scan.
import { EditorView } from "@codemirror/view";
import { EditorState } from "@codemirror/state";
import { markdown } from "../../web/src/features/notes/editor/language";
import { createNoteEditor } from "../../web/src/features/notes/editor/setup";
import { ObjectUrls } from "../../web/src/features/notes/editor/images";
import { load } from "@ferngrove/store-wasm";
import { WorkspaceIndex } from "../../web/src/core/workspace/fileIndex";
import { memoryIndexSource } from "../../web/src/core/workspace/testing/indexSource";

const store = await load();
const countWords = (text: string) => Number(store.v2FileWordCount!(text));
const deriveTitle = (text: string) => String(store.v2FileDerivedTitle!(text));

function note(bytes: number): string {
  const parts: string[] = ["# A long note\n\n"];
  let size = parts[0].length;
  for (let i = 0; size < bytes; i++) {
    const p = i % 5 === 0 ? `## Section ${i}\n\n` : i % 5 === 1 ? `- item ${i} with [[Link ${i}]] and #tag${i % 40}\n  - child **bold** text\n`
      : i % 5 === 2 ? "```\nconst code = 1;\n```\n" : `Paragraph ${i} talks about plans, (( not a ref )) and \`inline code\` here.\n\n`;
    parts.push(p);
    size += p.length;
  }
  return parts.join("");
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

// Keystrokes in the middle of the note, each timed to its layout.
function keystrokes(view: EditorView, n: number, times: number[] = []): number[] {
  for (let i = 0; i < n; i++) {
    const t0 = performance.now();
    const head = view.state.selection.main.head;
    view.dispatch({ changes: { from: head, insert: "x" }, selection: { anchor: head + 1 }, userEvent: "input.type" });
    void view.dom.getBoundingClientRect().height;
    times.push(performance.now() - t0);
  }
  return times;
}
const toMiddle = (view: EditorView) => {
  view.dispatch({ selection: { anchor: Math.floor(view.state.doc.length / 2) }, scrollIntoView: true });
  void view.dom.offsetHeight;
};

function editorBench(): { ours: number; bare: number; recount: number } {
  const doc = note(1 << 20);
  const host = (id: string) => {
    const el = document.createElement("div");
    el.id = id;
    el.style.height = "600px";
    el.style.overflow = "auto";
    document.body.appendChild(el);
    return el;
  };
  const bare = new EditorView({ parent: host("bare"), state: EditorState.create({ doc, extensions: [markdown(), EditorView.lineWrapping] }) });
  let words = 0;
  let title = "";
  let follow: ReturnType<typeof setTimeout> | undefined;
  const ours = createNoteEditor(host("ours"), doc, {
    // As the screen: the status line follows a moment after typing pauses.
    changed() {
      clearTimeout(follow);
      follow = setTimeout(() => { const text = ours.state.doc.toString(); words = countWords(text); title = deriveTitle(text); }, 120);
    },
    blurred() {}, saveNow() {}, leaveFocusMode: () => false, openLink() {}, openTag() {},
    sources: { target: () => null, ready: () => false, titles: () => [], tags: () => [], blocks: () => [] },
    chooseBlock: async () => null, urls: new ObjectUrls(async () => null), suggestionDelay: () => 500,
  }, { focus: false, typewriter: false, outline: false }, false);
  toMiddle(bare);
  toMiddle(ours);
  keystrokes(bare, 20);
  keystrokes(ours, 20);
  // Interleaved in short runs, so a loaded machine weighs on both alike.
  const bareTimes: number[] = [];
  const ourTimes: number[] = [];
  for (let run = 0; run < 20; run++) {
    keystrokes(bare, 10, bareTimes);
    keystrokes(ours, 10, ourTimes);
  }
  const result = { bare: median(bareTimes), ours: median(ourTimes) };
  // The deferred recount, once, as after a pause.
  const t0 = performance.now();
  const text = ours.state.doc.toString();
  words = countWords(text);
  title = deriveTitle(text);
  const recount = performance.now() - t0;
  if (!words || !title) throw new Error("the screen's work did not run");
  clearTimeout(follow);
  bare.destroy();
  ours.destroy();
  return { ...result, recount };
}

function time(run: () => unknown, rounds: number): number {
  const times: number[] = [];
  for (let i = 0; i < rounds; i++) {
    const t0 = performance.now();
    run();
    times.push(performance.now() - t0);
  }
  return median(times);
}

function wordCountBench() {
  const doc = note(1 << 20);
  let sink = 0;
  const ours = time(() => (sink += countWords(doc)), 30);
  const split = time(() => (sink += doc.split(/\s+/).filter(Boolean).length), 30);
  return { ours, split, sink };
}

async function mentionsBench() {
  const files = Array.from({ length: 5000 }, (_, i) => ({
    catalog: { id: `n${i}`, title: `Note ${i}`, derivedTitle: `Note ${i}`, format: "markdown", profileId: "human", tagIds: [], updatedAt: "t" },
    content: `# Note ${i}\n- talks about [[Note ${(i + 1) % 5000}]] and #work\n- some text ${i} about the garden plan and more words to read\n` +
      (i % 10 === 0 ? "We should look at the Roadmap soon.\n" : "Nothing else here.\n"),
  }));
  files.push({ catalog: { id: "target", title: "Roadmap", derivedTitle: "Roadmap", format: "markdown", profileId: "human", tagIds: [], updatedAt: "t" }, content: "# Roadmap\n" });
  const index = new WorkspaceIndex(memoryIndexSource(new Map(files.map((f) => [f.catalog.id, f]))));
  await index.load();
  let found = 0;
  const query = () => (found = index.unlinkedMentions({ type: "note", id: "target" }).length);
  // The first query also makes the shown text of each block it finds.
  const t0 = performance.now();
  query();
  const cold = performance.now() - t0;
  const texts = files.map((f) => f.content);
  let scanned = 0;
  const scanOnce = () => {
    scanned = 0;
    for (const t of texts) if (t.toLowerCase().indexOf("roadmap") >= 0) scanned++;
  };
  // Ten queries a sample (one is near the timer's resolution), the two
  // measures taking turns.
  const ourTimes: number[] = [];
  const scanTimes: number[] = [];
  for (let i = 0; i < 30; i++) {
    ourTimes.push(time(() => { for (let k = 0; k < 10; k++) query(); }, 1) / 10);
    scanTimes.push(time(() => { for (let k = 0; k < 10; k++) scanOnce(); }, 1) / 10);
  }
  const ours = median(ourTimes);
  const scan = median(scanTimes);
  return { ours, cold, scan, found, scanned };
}

declare global {
  interface Window { runNotesBench(): Promise<unknown> }
}
window.runNotesBench = async () => ({ editor: editorBench(), words: wordCountBench(), mentions: await mentionsBench() });
