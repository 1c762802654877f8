// A PDF being read: pages drawn by pdf.js as they come into view, the
// outline and search from the reader engine's worker, and the page kept as
// the File's position.
import { For, Show, createSignal, onCleanup, onMount } from "solid-js";
import type { WorkspaceRuntime } from "../../core/workspace/context";
import type { ReaderDocumentPart } from "../../core/data/reader";
import { ReaderClient, type OutlineEntry, type SearchAnswer } from "../../core/engines/reader/client";
import { holdUntilWritten } from "../../platform/bridge/closing";
import { SignPanel, SignatureMarks, SignedBanner, createSigning, type PageSize } from "./PdfSigning";
import { SIGN_TEXT } from "./signing";
import { ASK_TEXT, askAboutPage } from "./ask";
import { registerOpenReader } from "./open";
import { pdfPage } from "./layout";
import * as pdfjs from "pdfjs-dist";
import PdfWorker from "pdfjs-dist/build/pdf.worker.min.mjs?worker";

// pdf.js's worker, bundled as one of the application's scripts (served as
// JavaScript, which a module file of the package would not be), started
// once and shared by every PDF opened.
let pdfWorker: Worker | null = null;
function pdfPort(): Worker {
  pdfWorker ??= new PdfWorker({ name: "Ferngrove pdf.js" });
  return pdfWorker;
}

export const PDF_TEXT = {
  page: (page: number, pages: number) => `Page ${page} of ${pages}`,
  outline: "Outline",
  search: "Search",
  searchLabel: "Search this document",
  noOutline: "This document has no outline.",
  outlineFailed: "The outline could not be read.",
  searching: "Searching…",
  noResults: "No matches.",
  results: (n: number, truncated: boolean) => `${n}${truncated ? "+" : ""} ${n === 1 ? "match" : "matches"}`,
  searchFailed: "The search could not be run.",
  openFailed: (message: string) => `This PDF could not be opened: ${message}`,
  pageFailed: "This page could not be drawn.",
  previous: "Previous page",
  next: "Next page",
  positionFailed: "The reading place could not be saved.",
} as const;

const POSITION_DELAY_MS = 400;
const MAX_WIDTH = 1100;


export default function PdfReader(props: { runtime: WorkspaceRuntime; fileId: string; title: string; profileId: string; bytes: Uint8Array; document: ReaderDocumentPart }) {
  const reader = props.runtime.services.reader;
  const client = new ReaderClient();
  const [pages, setPages] = createSignal(0);
  const [current, setCurrent] = createSignal(1);
  const [failure, setFailure] = createSignal<string | null>(null);
  const [panel, setPanel] = createSignal<"outline" | "search" | "sign" | null>(null);
  const [slotList, setSlotList] = createSignal<HTMLDivElement[]>([]);
  // Each page's visible box in points, known once it is drawn (or asked).
  const [sizes, setSizes] = createSignal<Record<number, PageSize>>({});
  const [outline, setOutline] = createSignal<OutlineEntry[] | null>(null);
  const [outlineProblem, setOutlineProblem] = createSignal<string | null>(null);
  const [search, setSearch] = createSignal<SearchAnswer | "running" | "failed" | null>(null);
  const [problem, setProblem] = createSignal<string | null>(null);
  let scroller: HTMLDivElement | undefined;
  let doc: pdfjs.PDFDocumentProxy | null = null;
  let loading: pdfjs.PDFDocumentLoadingTask | null = null;
  let observer: IntersectionObserver | null = null;
  let gone = false;
  const drawn = new Set<number>();
  const slots: HTMLDivElement[] = [];
  const keepSize = (index: number, page: pdfjs.PDFPageProxy) => {
    const v = page.getViewport({ scale: 1 });
    if (!sizes()[index]) setSizes((all) => ({ ...all, [index]: { width: v.width, height: v.height } }));
    return { width: v.width, height: v.height };
  };
  const sizeOf = async (index: number): Promise<PageSize> => sizes()[index] ?? keepSize(index, await doc!.getPage(index + 1));
  const signing = createSigning({
    runtime: props.runtime, fileId: props.fileId, title: props.title, bytes: props.bytes, profileId: props.profileId,
    get open() { return panel() === "sign"; }, get current() { return current(); }, get pages() { return pages(); },
    get slots() { return slotList(); }, get sizes() { return sizes(); }, sizeOf,
  });

  let positionTimer: ReturnType<typeof setTimeout> | undefined;
  let lastStored = props.document.position;
  const writePosition = async () => {
    clearTimeout(positionTimer);
    const text = String(current());
    if (!pages() || text === lastStored) return;
    try {
      await reader.setPosition(props.fileId, text, pages());
      lastStored = text;
    } catch {
      setProblem(PDF_TEXT.positionFailed);
    }
  };
  const release = holdUntilWritten(writePosition);
  // A reload or a closed tab cannot wait; the write is started at once.
  const onHide = () => void writePosition();

  async function draw(index: number, slot: HTMLDivElement): Promise<void> {
    if (!doc || drawn.has(index)) return;
    drawn.add(index);
    try {
      const page = await doc.getPage(index + 1);
      const base = page.getViewport({ scale: 1 });
      const width = Math.min(MAX_WIDTH, (scroller?.clientWidth ?? base.width) - 32);
      const ratio = window.devicePixelRatio || 1;
      const viewport = page.getViewport({ scale: (width / base.width) * ratio });
      const canvas = document.createElement("canvas");
      canvas.width = Math.floor(viewport.width);
      canvas.height = Math.floor(viewport.height);
      canvas.style.width = `${Math.floor(viewport.width / ratio)}px`;
      canvas.setAttribute("aria-label", PDF_TEXT.page(index + 1, pages()));
      canvas.setAttribute("role", "img");
      await page.render({ canvas, viewport }).promise;
      if (gone) return;
      keepSize(index, page);
      // The page's own picture goes under the signature marks over it.
      slot.querySelector("canvas, .reader-pdf-page-failed")?.remove();
      slot.prepend(canvas);
      // The slot takes the canvas's size, so marks placed in fractions of
      // it sit where they will on the page.
      slot.style.width = canvas.style.width;
      slot.style.aspectRatio = "";
      slot.dataset.drawn = "true";
    } catch {
      const failed = document.createElement("p");
      failed.className = "reader-pdf-page-failed";
      failed.textContent = PDF_TEXT.pageFailed;
      slot.prepend(failed);
    }
  }

  const schedule = () => {
    clearTimeout(positionTimer);
    positionTimer = setTimeout(() => void writePosition(), POSITION_DELAY_MS);
  };

  // The page's text as the reader engine reads it, for Oru.
  const ask = async () => {
    const page = current();
    try {
      const answer = (await client.read({ type: "text", from: page - 1 })) as { pages?: { text?: unknown }[] };
      const text = answer.pages?.[0]?.text;
      if (gone) return;
      if (!askAboutPage(props.title, `page ${page}`, typeof text === "string" ? text : "")) setProblem(ASK_TEXT.noText);
    } catch {
      if (!gone) setProblem(ASK_TEXT.failed);
    }
  };

  const goTo = (page: number) => {
    const i = Math.max(1, Math.min(pages(), page));
    slots[i - 1]?.scrollIntoView({ block: "start" });
    setCurrent(i);
    schedule();
  };

  // The page whose top is nearest above the middle of the view.
  const onScroll = () => {
    if (!scroller) return;
    const mid = scroller.getBoundingClientRect().top + scroller.clientHeight / 3;
    let at = 1;
    for (let i = 0; i < slots.length; i++) if (slots[i].getBoundingClientRect().top <= mid) at = i + 1;
    if (at !== current()) {
      setCurrent(at);
      schedule();
    }
  };

  const onKey = (e: KeyboardEvent) => {
    const t = e.target instanceof Element ? e.target : null;
    if (t?.closest("input, textarea, select, [contenteditable], .reader-sign-mark")) return;
    if (e.key === "PageDown" || e.key === "ArrowRight") { e.preventDefault(); goTo(current() + 1); }
    else if (e.key === "PageUp" || e.key === "ArrowLeft") { e.preventDefault(); goTo(current() - 1); }
    else if (e.key === "Home") { e.preventDefault(); goTo(1); }
    else if (e.key === "End") { e.preventDefault(); goTo(pages()); }
  };

  async function openDocument(): Promise<void> {
    try {
      // Both workers take their own copy of the bytes.
      pdfjs.GlobalWorkerOptions.workerPort = pdfPort();
      // Its JPEG 2000 and JBIG2 decoders, which the build serves at /pdfjs/
      // (the worker needs the folder as a whole address).
      loading = pdfjs.getDocument({ data: props.bytes.slice(), enableXfa: false, wasmUrl: new URL("/pdfjs/", location.href).href });
      const [proxy] = await Promise.all([loading.promise, client.parse("pdf", props.bytes)]);
      if (gone) return;
      doc = proxy;
      const first = await proxy.getPage(1);
      const base = first.getViewport({ scale: 1 });
      setPages(proxy.numPages);
      const start = pdfPage(props.document.position, proxy.numPages);
      observer = new IntersectionObserver((entries) => {
        for (const e of entries) if (e.isIntersecting) void draw(Number((e.target as HTMLElement).dataset.index), e.target as HTMLDivElement);
      }, { root: scroller, rootMargin: "600px 0px" });
      for (let i = 0; i < proxy.numPages; i++) {
        const slot = document.createElement("div");
        slot.className = "reader-pdf-page";
        slot.dataset.index = String(i);
        slot.dataset.page = String(i + 1);
        slot.style.aspectRatio = `${base.width} / ${base.height}`;
        slots.push(slot);
        scroller!.querySelector(".reader-pdf-pages")!.append(slot);
        observer.observe(slot);
      }
      setSlotList([...slots]);
      requestAnimationFrame(() => goTo(start));
    } catch (e) {
      if (!gone) setFailure(PDF_TEXT.openFailed(e instanceof Error ? e.message : String(e)));
    }
  }

  async function showOutline(): Promise<void> {
    setPanel(panel() === "outline" ? null : "outline");
    if (outline() || panel() !== "outline") return;
    try {
      setOutline(await client.outline());
    } catch {
      setOutlineProblem(PDF_TEXT.outlineFailed);
    }
  }

  async function runSearch(query: string): Promise<void> {
    if (!query.trim()) { setSearch(null); return; }
    setSearch("running");
    try {
      setSearch(await client.search({ query, maxResults: 200 }));
    } catch {
      setSearch("failed");
    }
  }

  // While signing, a click on a page places a signature there.
  const onPageClick = (e: MouseEvent) => {
    if (panel() !== "sign") return;
    const slot = (e.target as Element).closest<HTMLDivElement>(".reader-pdf-page");
    if (!slot || (e.target as Element).closest(".reader-sign-mark")) return;
    const index = Number(slot.dataset.index);
    const size = sizes()[index];
    if (!size) return;
    const r = slot.getBoundingClientRect();
    void signing.place(index, { x: ((e.clientX - r.left) / r.width) * size.width, y: ((e.clientY - r.top) / r.height) * size.height });
  };

  onMount(() => {
    window.addEventListener("keydown", onKey);
    window.addEventListener("pagehide", onHide);
    void openDocument();
    onCleanup(registerOpenReader({
      fileId: props.fileId, documentType: "pdf",
      place: () => (pages() ? { page: current(), pages: pages() } : null),
      // Words go to the first page that holds them, as the search finds it.
      async go(to) {
        if (!pages()) throw new Error("the PDF is still opening");
        let page = to.page ?? 1;
        if (to.text) {
          const found = (await client.search({ query: to.text, maxResults: 1 })).results[0];
          if (!found) throw new Error(`no page holds ${JSON.stringify(to.text)}`);
          page = found.page + 1;
        }
        if (page > pages()) throw new Error(`it has ${pages()} ${pages() === 1 ? "page" : "pages"}`);
        goTo(page);
        return { page: current(), pages: pages() };
      },
    }));
  });
  onCleanup(() => {
    gone = true;
    window.removeEventListener("keydown", onKey);
    window.removeEventListener("pagehide", onHide);
    observer?.disconnect();
    void writePosition().finally(release);
    void signing.queue.flush().catch(() => undefined);
    client.dispose();
    void loading?.destroy();
  });

  const Outline = (p: { entries: OutlineEntry[] }) => (
    <ul>
      <For each={p.entries}>{(e) => (
        <li>
          <button type="button" disabled={e.page < 0} onClick={() => goTo(e.page + 1)}>{e.title || "—"}</button>
          <Show when={e.children.length}><Outline entries={e.children} /></Show>
        </li>
      )}</For>
    </ul>
  );

  return (
    <div class="reader-book reader-pdf" data-page={current()} data-pages={pages() || ""}>
      <header class="reader-toolbar">
        <h1 class="reader-title">{props.title}</h1>
        <div class="reader-tools" role="toolbar" aria-label="Reader">
          <button type="button" aria-pressed={panel() === "outline"} onClick={() => void showOutline()}>{PDF_TEXT.outline}</button>
          <button type="button" aria-pressed={panel() === "search"} onClick={() => setPanel(panel() === "search" ? null : "search")}>{PDF_TEXT.search}</button>
          <button type="button" aria-pressed={panel() === "sign"} disabled={!pages()} onClick={() => setPanel(panel() === "sign" ? null : "sign")}>{SIGN_TEXT.sign}</button>
          <button type="button" aria-label={PDF_TEXT.previous} disabled={current() <= 1} onClick={() => goTo(current() - 1)}>‹</button>
          <button type="button" aria-label={PDF_TEXT.next} disabled={current() >= pages()} onClick={() => goTo(current() + 1)}>›</button>
          <Show when={props.runtime.services.oru}>
            <button type="button" class="reader-ask" disabled={!pages()} onClick={() => void ask()}>{ASK_TEXT.button}</button>
          </Show>
        </div>
      </header>
      <Show when={problem()}><p class="reader-error" role="alert">{problem()}</p></Show>
      <Show when={failure()}><p class="reader-error" role="alert">{failure()}</p></Show>
      <Show when={signing.embedded()}>{(check) => <SignedBanner check={check()} />}</Show>
      <div class="reader-body">
        <Show when={panel() === "outline"}>
          <nav class="reader-panel" aria-label={PDF_TEXT.outline}>
            <h2>{PDF_TEXT.outline}</h2>
            <Show when={!outlineProblem()} fallback={<p class="reader-error">{outlineProblem()}</p>}>
              <Show when={outline()} fallback={<p class="reader-muted">…</p>}>
                {(list) => <Show when={list().length} fallback={<p class="reader-muted">{PDF_TEXT.noOutline}</p>}><Outline entries={list()} /></Show>}
              </Show>
            </Show>
          </nav>
        </Show>
        <Show when={panel() === "search"}>
          <aside class="reader-panel" aria-label={PDF_TEXT.search}>
            <h2>{PDF_TEXT.search}</h2>
            <form class="reader-search" role="search" onSubmit={(e) => { e.preventDefault(); void runSearch(new FormData(e.currentTarget).get("q") as string); }}>
              <input name="q" type="search" aria-label={PDF_TEXT.searchLabel} autofocus />
              <button type="submit">{PDF_TEXT.search}</button>
            </form>
            <Show when={search()} keyed>
              {(v) => {
                if (v === "running") return <p class="reader-muted" role="status">{PDF_TEXT.searching}</p>;
                if (v === "failed") return <p class="reader-error" role="alert">{PDF_TEXT.searchFailed}</p>;
                return (
                  <>
                    <p class="reader-muted" role="status">{v.total ? PDF_TEXT.results(v.total, v.truncated) : PDF_TEXT.noResults}</p>
                    <ul class="reader-results">
                      <For each={v.results}>{(m) => (
                        <li>
                          <button type="button" class="reader-link" onClick={() => goTo(m.page + 1)}>
                            <span class="reader-result-page">{PDF_TEXT.page(m.page + 1, pages())}</span>
                            <span>…{m.before}<mark>{m.match}</mark>{m.after}…</span>
                          </button>
                        </li>
                      )}</For>
                    </ul>
                  </>
                );
              }}
            </Show>
          </aside>
        </Show>
        <Show when={panel() === "sign"}>
          <SignPanel signing={signing} current={current()} pages={pages()} />
        </Show>
        <div class="reader-pdf-scroll" ref={scroller} onScroll={onScroll} tabindex="0" aria-label={props.title} data-signing={panel() === "sign" ? "true" : undefined}>
          <div class="reader-pdf-pages" onClick={onPageClick} />
          <SignatureMarks signing={signing} slots={slotList()} sizes={sizes()} />
        </div>
      </div>
      <footer class="reader-status" aria-live="polite">{pages() ? PDF_TEXT.page(current(), pages()) : ""}</footer>
    </div>
  );
}
