// A book being read: its chapter in the sandboxed frame, the page keys and
// buttons, contents, highlights and bookmarks, the layout settings, and
// the reading place saved as the File's position.
import { For, Show, createMemo, createSignal, onCleanup, onMount } from "solid-js";
import type { WorkspaceRuntime } from "../../core/workspace/context";
import type { ReaderDocumentPart } from "../../core/data/reader";
import { holdUntilWritten } from "../../platform/bridge/closing";
import type { Book, TocEntry } from "./book";
import { sanitizeChapter, type SafeChapter } from "./sanitize";
import { DEFAULT_LAYOUT, FONT_SIZES, THEMES, progressOf, readPosition, writePosition, type LayoutSettings, type PositionAnchor } from "./layout";
import { COLORS, COLOR_NAMES, bookmarkId, bookmarkOf, frameHighlights, highlightData, highlightId, highlightOf, type Bookmark, type Color, type Highlight } from "./annotations";
import { SaveQueue, type QueueState } from "./saveQueue";
import { frameDocument } from "./frame/document";
import { TO_FRAME, readFromFrame, type LaidOut, type Target, type ToFrame } from "./frame/protocol";
import frameScript from "./frame/frame.ts?worker&url";
import { ASK_TEXT, askAboutPage } from "./ask";
import { registerOpenReader, type ReaderPlace } from "./open";

export const BOOK_TEXT = {
  page: (chapter: number, chapters: number, page: number, pages: number) => `Chapter ${chapter} of ${chapters} · Page ${page} of ${pages}`,
  previous: "Previous page",
  next: "Next page",
  contents: "Contents",
  annotations: "Highlights and bookmarks",
  noContents: "This book has no table of contents.",
  noAnnotations: "No highlights or bookmarks yet. Select text to highlight it.",
  bookmarkButton: "Bookmark",
  bookmark: "Bookmark this page",
  unbookmark: "Remove this page's bookmark",
  bookmarkLabel: (chapter: number, page: number) => `Chapter ${chapter}, page ${page}`,
  highlight: (color: string) => `Highlight ${color}`,
  note: "Note",
  remove: "Remove",
  goTo: "Go to",
  saving: "Saving…",
  saved: "Saved",
  notSaved: "Highlights and bookmarks are not saved yet.",
  retry: "Retry",
  textSize: "Text size",
  smaller: "Smaller text",
  larger: "Larger text",
  theme: "Theme",
  columns: "Columns",
  frame: "Book page",
  positionFailed: "The reading place could not be saved.",
} as const;

const POSITION_DELAY_MS = 400;

export default function BookReader(props: { runtime: WorkspaceRuntime; fileId: string; title: string; book: Book; document: ReaderDocumentPart }) {
  const reader = props.runtime.services.reader;
  const spine = props.book.spine;
  const saved = readPosition(props.document.position);
  const start = saved && saved.chapterIndex < spine.length ? saved : null;

  const [chapter, setChapter] = createSignal(start?.chapterIndex ?? 0);
  const [laid, setLaid] = createSignal<LaidOut | null>(null);
  const [layout, setLayout] = createSignal<LayoutSettings>(DEFAULT_LAYOUT);
  const [highlights, setHighlights] = createSignal<Highlight[]>([]);
  const [bookmarks, setBookmarks] = createSignal<Bookmark[]>([]);
  const [panel, setPanel] = createSignal<"contents" | "annotations" | null>(null);
  const [selection, setSelection] = createSignal<{ text: string; before: string; after: string; x: number; y: number } | null>(null);
  const [focused, setFocused] = createSignal<string | null>(null);
  const [queueState, setQueueState] = createSignal<QueueState>("saved");
  const [problem, setProblem] = createSignal<string | null>(null);
  const queue = new SaveQueue((st) => setQueueState(st));
  let edits = 0;
  const save = (label: string, run: () => Promise<unknown>) => {
    edits++;
    void queue.add(label, () => run().then(() => undefined));
  };
  let frame: HTMLIFrameElement | undefined;
  let ready = false;
  let seq = 0;
  let pendingTarget: Target = start ? { anchor: start } : { page: 0 };
  const chapters = new Map<number, SafeChapter>();

  const safe = (i: number) => {
    let c = chapters.get(i);
    if (!c) {
      // Each chapter brings the style sheets it links (inlined when the book was read).
      c = sanitizeChapter(spine[i]?.content ?? "");
      chapters.set(i, c);
    }
    return c;
  };

  type Outgoing = ToFrame extends infer T ? (T extends ToFrame ? Omit<T, "type" | "seq"> : never) : never;
  const post = (m: Outgoing) => {
    if (!ready || !frame?.contentWindow) return;
    frame.contentWindow.postMessage({ ...m, type: TO_FRAME, seq: ++seq }, "*");
  };

  const show = (index: number, target: Target) => {
    const i = Math.max(0, Math.min(spine.length - 1, index));
    setChapter(i);
    setSelection(null);
    if (!ready) {
      pendingTarget = target;
      return;
    }
    const c = safe(i);
    post({ op: "show", html: c.html, css: c.css, layout: layout(), target, highlights: frameHighlights(highlights(), i) });
  };

  // The reading place, a short while after the page stops changing.
  let positionTimer: ReturnType<typeof setTimeout> | undefined;
  let positionDue: PositionAnchor | null = null;
  let lastStored = props.document.position;
  const writeDue = async () => {
    clearTimeout(positionTimer);
    const due = positionDue;
    positionDue = null;
    if (!due) return;
    const text = writePosition(due);
    if (text === lastStored) return;
    try {
      await reader.setPosition(props.fileId, text);
      lastStored = text;
    } catch {
      setProblem(BOOK_TEXT.positionFailed);
    }
  };
  const release = holdUntilWritten(async () => { await writeDue(); await queue.flush().catch(() => undefined); });

  const onHide = () => void writeDue();

  // What the assistant moved the place to, told once the frame laid it out.
  let placed: ((p: ReaderPlace) => void) | null = null;
  const placeOf = (l: LaidOut): ReaderPlace => ({ page: l.page + 1, pages: l.pages, chapter: chapter() + 1, chapters: spine.length, text: l.pageText });

  const onLaidOut = (m: LaidOut) => {
    if (m.seq !== seq) return;
    setLaid(m);
    placed?.(placeOf(m));
    placed = null;
    positionDue = {
      chapterIndex: chapter(), page: m.page, textAnchor: m.textAnchor, textBefore: m.textBefore, progress: progressOf(m.page, m.pages),
    };
    clearTimeout(positionTimer);
    positionTimer = setTimeout(() => void writeDue(), POSITION_DELAY_MS);
  };

  const turn = (delta: 1 | -1) => {
    const l = laid();
    if (!l) return;
    const next = l.page + delta;
    if (next >= 0 && next < l.pages) post({ op: "page", target: { page: next } });
    else if (delta > 0 && chapter() + 1 < spine.length) show(chapter() + 1, { page: 0 });
    else if (delta < 0 && chapter() > 0) show(chapter() - 1, { last: true });
  };

  const onKey = (key: string, shift: boolean) => {
    if (key === "ArrowRight" || key === "PageDown" || (key === " " && !shift)) turn(1);
    else if (key === "ArrowLeft" || key === "PageUp" || (key === " " && shift)) turn(-1);
    else if (key === "Home") post({ op: "page", target: { page: 0 } });
    else if (key === "End") post({ op: "page", target: { last: true } });
    else if (key === "Escape") { setSelection(null); setPanel(null); }
  };

  const openLink = (href: string) => {
    const m = /^#chapter:(\d+)(#.*)?$/.exec(href);
    if (m) show(Number(m[1]), m[2] ? { fragment: m[2] } : { page: 0 });
    else if (href.startsWith("#")) post({ op: "page", target: { fragment: href } });
  };

  const onMessage = (e: MessageEvent) => {
    if (!frame || e.source !== frame.contentWindow) return;
    const m = readFromFrame(e.data);
    if (!m) return;
    switch (m.op) {
      case "ready":
        ready = true;
        show(chapter(), pendingTarget);
        return;
      case "laid-out":
        onLaidOut(m);
        return;
      case "selection":
        setSelection(m.text ? m : null);
        return;
      case "link":
        openLink(m.href);
        return;
      case "key":
        onKey(m.key, m.shift);
        return;
      case "highlight":
        setFocused(m.id);
        setPanel("annotations");
        return;
    }
  };

  const onWindowKey = (e: KeyboardEvent) => {
    const t = e.target instanceof Element ? e.target : null;
    if (t && (t.closest("input, textarea, select, [contenteditable]") || t.closest(".reader-panel"))) return;
    if (["ArrowLeft", "ArrowRight", "PageUp", "PageDown", "Home", "End", "Escape"].includes(e.key)) {
      e.preventDefault();
      onKey(e.key, e.shiftKey);
    }
  };

  const refreshHighlights = () => post({ op: "highlights", highlights: frameHighlights(highlights(), chapter()) });

  async function loadAnnotations(): Promise<void> {
    queue.checkReload();
    const began = edits;
    const all = await reader.annotations(props.fileId);
    // An edit made meanwhile is newer than what was read.
    if (began !== edits || queue.unsaved) return;
    setHighlights(all.map(highlightOf).filter((h): h is Highlight => !!h));
    setBookmarks(all.map(bookmarkOf).filter((b): b is Bookmark => !!b));
    refreshHighlights();
  }

  const addHighlight = (color: Color) => {
    const sel = selection();
    if (!sel) return;
    const at = new Date().toISOString();
    const h: Highlight = { id: highlightId(), chapterIndex: chapter(), text: sel.text, before: sel.before, after: sel.after, color, note: "", createdAt: at };
    setHighlights([...highlights(), h]);
    setSelection(null);
    post({ op: "clear-selection" });
    refreshHighlights();
    const { id, ...rest } = h;
    save(`highlight ${id}`, () => reader.create(props.fileId, { id, kind: "highlight", data: highlightData(rest) }));
  };

  const changeHighlight = (id: string, change: Partial<Pick<Highlight, "color" | "note">>) => {
    setHighlights(highlights().map((h) => (h.id === id ? { ...h, ...change } : h)));
    if (change.color) refreshHighlights();
    save(`highlight ${id}`, () => reader.update(props.fileId, id, { ...change, updatedAt: new Date().toISOString() }));
  };

  const removeHighlight = (id: string) => {
    setHighlights(highlights().filter((h) => h.id !== id));
    refreshHighlights();
    save(`highlight ${id}`, () => reader.remove(props.fileId, id));
  };

  const here = createMemo(() => {
    const l = laid();
    return l ? bookmarks().find((b) => b.chapterIndex === chapter() && b.page === l.page) ?? null : null;
  });

  const toggleBookmark = () => {
    const l = laid();
    if (!l) return;
    const existing = here();
    if (existing) {
      setBookmarks(bookmarks().filter((b) => b.id !== existing.id));
      save(`bookmark ${existing.id}`, () => reader.remove(props.fileId, existing.id));
      return;
    }
    const b: Bookmark = { id: bookmarkId(), chapterIndex: chapter(), page: l.page, label: BOOK_TEXT.bookmarkLabel(chapter() + 1, l.page + 1), createdAt: new Date().toISOString() };
    setBookmarks([...bookmarks(), b]);
    save(`bookmark ${b.id}`, () =>
      reader.create(props.fileId, { id: b.id, kind: "bookmark", data: { chapterIndex: b.chapterIndex, page: b.page, label: b.label, createdAt: b.createdAt } }));
  };

  const removeBookmark = (id: string) => {
    setBookmarks(bookmarks().filter((b) => b.id !== id));
    save(`bookmark ${id}`, () => reader.remove(props.fileId, id));
  };

  const changeLayout = (change: Partial<LayoutSettings>) => {
    setLayout({ ...layout(), ...change });
    post({ op: "layout", layout: layout() });
  };

  const fontStep = (dir: 1 | -1) => {
    const sizes = FONT_SIZES as readonly number[];
    const i = sizes.indexOf(layout().fontSize);
    const next = sizes[Math.max(0, Math.min(sizes.length - 1, (i < 0 ? 2 : i) + dir))];
    if (next !== layout().fontSize) changeLayout({ fontSize: next });
  };

  onMount(() => {
    window.addEventListener("message", onMessage);
    window.addEventListener("keydown", onWindowKey);
    // A reload or a closed tab cannot wait; the write is started at once.
    window.addEventListener("pagehide", onHide);
    void loadAnnotations().catch(() => undefined);
    // What another tab or device wrote is read again, unless this screen
    // still has saves of its own to make (its state is the newer then).
    const stop = props.runtime.services.changes.subscribe((names) => {
      if (names.has("readerAnnotations")) void loadAnnotations().catch(() => undefined);
    });
    onCleanup(stop);
    onCleanup(registerOpenReader({
      fileId: props.fileId, documentType: props.document.documentType,
      place: () => { const l = laid(); return l ? placeOf(l) : null; },
      go: (to) => new Promise<ReaderPlace>((resolve, reject) => {
        if (!ready) return reject(new Error("the book is still opening"));
        placed = resolve;
        const page = to.page === undefined ? 0 : to.page - 1;
        const target = to.text ? { anchor: { textAnchor: to.text, textBefore: "", progress: 0, page: 0 } } : { page };
        if (to.chapter === undefined || to.chapter - 1 === chapter()) post({ op: "page", target });
        else show(to.chapter - 1, target);
      }),
    }));
  });
  onCleanup(() => {
    window.removeEventListener("message", onMessage);
    window.removeEventListener("keydown", onWindowKey);
    window.removeEventListener("pagehide", onHide);
    // Leaving writes what is still pending, in the background.
    void writeDue();
    void queue.flush().catch(() => undefined).finally(release);
  });

  const gotoHighlight = (h: Highlight) => show(h.chapterIndex, { highlight: h.id });
  const pageLine = () => {
    const l = laid();
    return l ? BOOK_TEXT.page(chapter() + 1, spine.length, l.page + 1, l.pages) : "";
  };

  const TocList = (p: { entries: TocEntry[] }) => (
    <ul>
      <For each={p.entries}>{(e) => (
        <li>
          <button type="button" disabled={e.spineIndex < 0} aria-current={e.spineIndex === chapter() ? "true" : undefined}
            onClick={() => { const frag = e.href.includes("#") ? e.href.slice(e.href.indexOf("#")) : ""; show(e.spineIndex, frag ? { fragment: frag } : { page: 0 }); }}>
            {e.label || "—"}
          </button>
          <Show when={e.children.length}><TocList entries={e.children} /></Show>
        </li>
      )}</For>
    </ul>
  );

  return (
    <div class="reader-book" data-chapter={chapter()} data-page={laid()?.page ?? ""} data-pages={laid()?.pages ?? ""} data-save-state={queueState()}
      data-theme={layout().theme.name}>
      <header class="reader-toolbar">
        <h1 class="reader-title" title={props.book.metadata.creator || undefined}>{props.title}</h1>
        <div class="reader-tools" role="toolbar" aria-label="Reader">
          <button type="button" aria-pressed={panel() === "contents"} onClick={() => setPanel(panel() === "contents" ? null : "contents")}>{BOOK_TEXT.contents}</button>
          <button type="button" aria-pressed={panel() === "annotations"} onClick={() => setPanel(panel() === "annotations" ? null : "annotations")}>{BOOK_TEXT.annotations}</button>
          <button type="button" class="reader-bookmark" aria-pressed={!!here()} onClick={toggleBookmark} disabled={!laid()}
            aria-label={here() ? BOOK_TEXT.unbookmark : BOOK_TEXT.bookmark} title={here() ? BOOK_TEXT.unbookmark : BOOK_TEXT.bookmark}>
            {BOOK_TEXT.bookmarkButton}
          </button>
          <Show when={props.runtime.services.oru}>
            <button type="button" class="reader-ask" disabled={!laid()?.pageText.trim()} title={laid()?.pageText.trim() ? ASK_TEXT.button : ASK_TEXT.noText}
              onClick={() => { const l = laid(); if (l) askAboutPage(props.title, `chapter ${chapter() + 1}, page ${l.page + 1}`, l.pageText); }}>
              {ASK_TEXT.button}
            </button>
          </Show>
          <span class="reader-group" role="group" aria-label={BOOK_TEXT.textSize}>
            <button type="button" aria-label={BOOK_TEXT.smaller} onClick={() => fontStep(-1)}>A−</button>
            <button type="button" aria-label={BOOK_TEXT.larger} onClick={() => fontStep(1)}>A+</button>
          </span>
          <label class="reader-select">{BOOK_TEXT.theme}
            <select name="reader-theme" value={layout().theme.name} onChange={(e) => changeLayout({ theme: THEMES[e.currentTarget.value as "dark" | "light"] })}>
              <option value="dark">Dark</option>
              <option value="light">Light</option>
            </select>
          </label>
          <label class="reader-select">{BOOK_TEXT.columns}
            <select name="reader-columns" value={String(layout().columns)}
              onChange={(e) => { const v = e.currentTarget.value; changeLayout({ columns: v === "auto" ? "auto" : (Number(v) as 1 | 2) }); }}>
              <option value="auto">Auto</option>
              <option value="1">One</option>
              <option value="2">Two</option>
            </select>
          </label>
          <span class="reader-save" data-save={queueState()}>
            <Show when={queueState() === "failed"} fallback={queueState() === "saving" ? BOOK_TEXT.saving : ""}>
              <span role="alert">{BOOK_TEXT.notSaved}</span> <button type="button" onClick={() => void queue.retry()}>{BOOK_TEXT.retry}</button>
            </Show>
          </span>
        </div>
      </header>
      <Show when={problem()}><p class="reader-error" role="alert">{problem()}</p></Show>
      <div class="reader-body">
        <Show when={panel() === "contents"}>
          <nav class="reader-panel" aria-label={BOOK_TEXT.contents}>
            <h2>{BOOK_TEXT.contents}</h2>
            <Show when={props.book.toc.length} fallback={<p class="reader-muted">{BOOK_TEXT.noContents}</p>}>
              <TocList entries={props.book.toc} />
            </Show>
          </nav>
        </Show>
        <Show when={panel() === "annotations"}>
          <aside class="reader-panel" aria-label={BOOK_TEXT.annotations}>
            <h2>{BOOK_TEXT.annotations}</h2>
            <Show when={highlights().length || bookmarks().length} fallback={<p class="reader-muted">{BOOK_TEXT.noAnnotations}</p>}>
              <ul class="reader-annotations">
                <For each={bookmarks()}>{(b) => (
                  <li class="reader-annotation" data-bookmark={b.id}>
                    <button type="button" class="reader-link" onClick={() => show(b.chapterIndex, { page: b.page })}>{b.label}</button>
                    <button type="button" aria-label={`${BOOK_TEXT.remove} ${b.label}`} onClick={() => removeBookmark(b.id)}>{BOOK_TEXT.remove}</button>
                  </li>
                )}</For>
                <For each={highlights()}>{(h) => (
                  <li class="reader-annotation" data-highlight={h.id} data-focused={focused() === h.id ? "true" : undefined}>
                    <button type="button" class="reader-link reader-quote" style={{ "border-left-color": COLORS[h.color] }} onClick={() => gotoHighlight(h)}>
                      {h.text.length > 160 ? `${h.text.slice(0, 160)}…` : h.text}
                    </button>
                    <div class="reader-swatches" role="group" aria-label="Colour">
                      <For each={COLOR_NAMES}>{(c) => (
                        <button type="button" class="reader-swatch" style={{ background: COLORS[c] }} aria-label={BOOK_TEXT.highlight(c)}
                          aria-pressed={h.color === c} onClick={() => changeHighlight(h.id, { color: c })} />
                      )}</For>
                      <button type="button" onClick={() => removeHighlight(h.id)}>{BOOK_TEXT.remove}</button>
                    </div>
                    <label class="reader-note">{BOOK_TEXT.note}
                      <textarea rows={2} value={h.note} onChange={(e) => changeHighlight(h.id, { note: e.currentTarget.value })} />
                    </label>
                  </li>
                )}</For>
              </ul>
            </Show>
          </aside>
        </Show>
        <div class="reader-stage">
          <button type="button" class="reader-turn" aria-label={BOOK_TEXT.previous} onClick={() => turn(-1)}
            disabled={!laid() || (laid()!.page === 0 && chapter() === 0)}>‹</button>
          <div class="reader-page" style={{ background: layout().theme.background }}>
            <iframe ref={frame} class="reader-frame" title={BOOK_TEXT.frame} sandbox="allow-scripts"
              referrerpolicy="no-referrer" srcdoc={frameDocument(frameScript, props.book.metadata.language)} />
            <Show when={selection()} keyed>
              {(sel) => (
                <div class="reader-highlighter" role="toolbar" aria-label="Highlight" style={{ left: `${sel.x}px`, top: `${Math.max(0, sel.y - 44)}px` }}>
                  <For each={COLOR_NAMES}>{(c) => (
                    <button type="button" class="reader-swatch" style={{ background: COLORS[c] }} aria-label={BOOK_TEXT.highlight(c)} onClick={() => addHighlight(c)} />
                  )}</For>
                </div>
              )}
            </Show>
          </div>
          <button type="button" class="reader-turn" aria-label={BOOK_TEXT.next} onClick={() => turn(1)}
            disabled={!laid() || (laid()!.page + 1 >= laid()!.pages && chapter() + 1 >= spine.length)}>›</button>
        </div>
      </div>
      <footer class="reader-status" aria-live="polite">{pageLine()}</footer>
    </div>
  );
}
