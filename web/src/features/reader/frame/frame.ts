// The script of the Reader's chapter frame. The frame is sandboxed without
// its own origin: this script may lay out and measure the chapter it is
// given, but it cannot reach the application, and the chapter's markup,
// already sanitised, cannot run anything (the policy allows no inline
// script). It answers only its parent.
import { columnsFor, findAnchor, findQuote, pageTextFor, progressOf, type LayoutSettings } from "../layout";
import { FROM_FRAME, TO_FRAME, type FrameHighlight, type FromFrame, type Target, type ToFrame } from "./protocol";

const IMAGE_WAIT_MS = 1500;

let layout: LayoutSettings | null = null;
let page = 0;
let pages = 1;
let seq = 0;
let highlights: FrameHighlight[] = [];
// The place a run of layout changes keeps: taken at the first change and
// held until the reader moves, so larger then smaller text comes back to
// the same page instead of drifting to the top of each page in between.
let held: { textAnchor: string; textBefore: string; progress: number; page: number } | null = null;

const view = document.getElementById("fg-view") as HTMLDivElement;
const chapter = document.getElementById("fg-chapter") as HTMLDivElement;
const layoutStyle = document.getElementById("fg-layout") as HTMLStyleElement;
const bookStyle = document.getElementById("fg-book") as HTMLStyleElement;

const send = (m: FromFrame) => parent.postMessage(m, "*");

function applyLayout(l: LayoutSettings): void {
  layout = l;
  const w = window.innerWidth;
  const h = window.innerHeight;
  const cols = columnsFor(w, l.columns);
  const t = l.theme;
  layoutStyle.textContent = `
html, body { margin: 0; height: 100%; overflow: hidden; background: ${t.background}; color: ${t.text}; }
#fg-view { position: absolute; left: ${l.paddingX}px; top: ${l.paddingY}px; width: ${w - 2 * l.paddingX}px; height: ${h - 2 * l.paddingY}px; overflow: hidden; }
#fg-chapter { height: 100%; column-count: ${cols}; column-gap: ${l.columnGap}px; column-fill: auto;
  font-size: ${l.fontSize}px; line-height: ${l.lineHeight}; font-family: ${l.fontFamily}; overflow-wrap: break-word; }
#fg-chapter h1, #fg-chapter h2, #fg-chapter h3, #fg-chapter h4 { color: ${t.headings}; break-after: avoid; }
#fg-chapter a { color: ${t.accent}; }
#fg-chapter img, #fg-chapter svg { max-width: 100%; max-height: ${h - 2 * l.paddingY - 8}px; object-fit: contain; break-inside: avoid; }
#fg-chapter [data-fg-remote="image"] { outline: 1px dashed ${t.muted}; }
#fg-chapter mark[data-fg-highlight] { color: inherit; border-radius: 2px; cursor: pointer; }
::selection { background: ${t.accent}55; }
`;
}

const stride = () => view.clientWidth + (layout?.columnGap ?? 0);

function measure(): void {
  pages = Math.max(1, Math.ceil((chapter.scrollWidth + (layout?.columnGap ?? 0) - 1) / stride()));
  page = Math.min(page, pages - 1);
}

// The chapter's text nodes, and each one's offset in the joined text.
function textNodes(): { nodes: Text[]; starts: number[]; text: string } {
  const walker = document.createTreeWalker(chapter, NodeFilter.SHOW_TEXT);
  const nodes: Text[] = [];
  const starts: number[] = [];
  let text = "";
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    nodes.push(n as Text);
    starts.push(text.length);
    text += (n as Text).data;
  }
  return { nodes, starts, text };
}

// The words of part of the chapter as they read: two blocks' texts never
// run together ("<h1>Opening</h1><p>Chapter" reads "Opening Chapter").
const BLOCK = /^(?:p|h[1-6]|li|dt|dd|div|section|article|aside|header|footer|blockquote|pre|figure|figcaption|table|tr|td|th|ul|ol|dl)$/i;
function blockOf(n: Node): Element | null {
  for (let e = n.parentElement; e && e !== chapter; e = e.parentElement) if (BLOCK.test(e.localName)) return e;
  return null;
}
function readText(all: { nodes: Text[]; starts: number[] }, from: number, to: number): string {
  let out = "";
  let last: Element | null | undefined;
  all.nodes.forEach((n, i) => {
    const s = all.starts[i], e = s + n.data.length;
    if (e <= from || s >= to) return;
    const block = blockOf(n);
    if (last !== undefined && block !== last) out += " ";
    out += n.data.slice(Math.max(0, from - s), Math.min(e, to) - s);
    last = block;
  });
  return out;
}

// The page a character of a text node is laid out on, or -1 when it takes
// no room (white space between blocks).
function pageOfChar(node: Text, offset: number): number {
  const r = document.createRange();
  r.setStart(node, offset);
  r.setEnd(node, Math.min(node.data.length, offset + 1));
  const rect = r.getClientRects()[0];
  if (!rect || (rect.width === 0 && rect.height === 0)) return -1;
  const left = rect.left - view.getBoundingClientRect().left + view.scrollLeft;
  return Math.max(0, Math.min(pages - 1, Math.floor((left + 1) / stride())));
}

// The page of a character of the chapter's text: where it takes no room,
// the page of the next character that does.
function pageOfOffset(all: ReturnType<typeof textNodes>, offset: number): number {
  let i = all.starts.length - 1;
  while (i > 0 && all.starts[i] > offset) i--;
  for (let at = Math.max(0, offset - (all.starts[i] ?? 0)); i < all.nodes.length; i++, at = 0) {
    const node = all.nodes[i];
    for (; at < node.data.length; at++) {
      if (/\s/.test(node.data[at])) continue;
      const p = pageOfChar(node, at);
      if (p >= 0) return p;
      break;
    }
  }
  return pages - 1;
}

// The offset of the first character laid out on page p.
function firstOffsetOn(all: ReturnType<typeof textNodes>, p: number): number {
  let lo = 0;
  let hi = all.text.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (pageOfOffset(all, mid) < p) lo = mid + 1;
    else hi = mid;
  }
  // Skip the white space a page may start with.
  while (lo < all.text.length && /\s/.test(all.text[lo])) lo++;
  return lo;
}

// Where the text of the page last reported starts, in the chapter's text.
let shownFrom = 0;
// Counts the chapters shown, so a late image of one no longer shown
// changes nothing.
let shown = 0;

function report(): void {
  const all = textNodes();
  const start = all.text ? firstOffsetOn(all, page) : 0;
  shownFrom = start;
  const next = page + 1 < pages && all.text ? firstOffsetOn(all, page + 1) : all.text.length;
  send({
    type: FROM_FRAME, op: "laid-out", seq, pages, page,
    textAnchor: all.text.slice(start, start + 60).trim(),
    textBefore: all.text.slice(Math.max(0, start - 40), start),
    pageText: pageTextFor(readText(all, start, next)),
  });
}

function go(target: Target): void {
  held = null;
  measure();
  if ("page" in target) page = Math.max(0, Math.min(pages - 1, Math.floor(target.page)));
  else if ("last" in target) page = pages - 1;
  else if ("anchor" in target) {
    const all = textNodes();
    const near = Math.round(target.anchor.progress * all.text.length);
    const at = findAnchor(all.text, target.anchor, near);
    page = at >= 0 ? pageOfOffset(all, at) : Math.round(target.anchor.progress * (pages - 1));
  } else if ("fragment" in target) {
    const id = target.fragment.replace(/^#/, "");
    const el = id ? document.getElementById(id) ?? chapter.querySelector(`[name="${CSS.escape(id)}"]`) : null;
    page = el ? pageOfElement(el) : 0;
  } else if ("highlight" in target) {
    const mark = chapter.querySelector(`mark[data-fg-highlight="${CSS.escape(target.highlight)}"]`);
    page = mark ? pageOfElement(mark) : page;
  }
  view.scrollLeft = page * stride();
  report();
}

function pageOfElement(el: Element): number {
  const left = el.getBoundingClientRect().left - view.getBoundingClientRect().left + view.scrollLeft;
  return Math.max(0, Math.min(pages - 1, Math.floor((left + 1) / stride())));
}

function clearMarks(): void {
  for (const m of Array.from(chapter.querySelectorAll("mark[data-fg-highlight]"))) {
    m.replaceWith(...Array.from(m.childNodes));
  }
  chapter.normalize();
}

function applyMarks(): void {
  clearMarks();
  for (const h of highlights) {
    const all = textNodes();
    const range = findQuote(all.text, h);
    if (!range) continue;
    // The pieces of each text node the quote covers, wrapped from the last
    // so the offsets of those before stay where they were.
    const pieces: [Text, number, number][] = [];
    for (let i = 0; i < all.nodes.length; i++) {
      const s = Math.max(range[0], all.starts[i]);
      const e = Math.min(range[1], all.starts[i] + all.nodes[i].data.length);
      if (s < e) pieces.push([all.nodes[i], s - all.starts[i], e - all.starts[i]]);
    }
    for (const [node, s, e] of pieces.reverse()) {
      const r = document.createRange();
      r.setStart(node, s);
      r.setEnd(node, e);
      const mark = document.createElement("mark");
      mark.setAttribute("data-fg-highlight", h.id);
      mark.style.background = h.color;
      r.surroundContents(mark);
    }
  }
}

// Waits for the chapter's images, but not for ever: late ones lay out again.
async function imagesSettled(): Promise<void> {
  const waiting = Array.from(chapter.querySelectorAll("img")).filter((i) => !i.complete);
  if (!waiting.length) return;
  const all = Promise.all(waiting.map((i) => new Promise((r) => { i.addEventListener("load", r, { once: true }); i.addEventListener("error", r, { once: true }); })));
  const late = await Promise.race([all.then(() => false), new Promise<boolean>((r) => setTimeout(() => r(true), IMAGE_WAIT_MS))]);
  // Late pictures move the text: the page shown is the one that now holds
  // the text the reader was looking at, not the same page number.
  const of = shown;
  if (late) void all.then(() => {
    if (of !== shown) return;
    measure();
    const text = textNodes();
    if (text.text) page = pageOfOffset(text, shownFrom);
    view.scrollLeft = page * stride();
    report();
  });
}

async function onMessage(e: MessageEvent): Promise<void> {
  if (e.source !== parent) return;
  const m = e.data as ToFrame;
  if (!m || m.type !== TO_FRAME) return;
  seq = m.seq;
  switch (m.op) {
    case "show":
      applyLayout(m.layout);
      bookStyle.textContent = m.css;
      chapter.innerHTML = m.html;
      shown++;
      highlights = m.highlights;
      applyMarks();
      page = 0;
      view.scrollLeft = 0;
      await imagesSettled();
      go(m.target);
      return;
    case "layout":
      relayout(m.layout);
      return;
    case "page":
      go(m.target);
      return;
    case "highlights":
      highlights = m.highlights;
      applyMarks();
      report();
      return;
    case "clear-selection":
      getSelection()?.removeAllRanges();
      return;
  }
}

window.addEventListener("message", (e) => void onMessage(e));

// The selection with the text around it, for a highlight.
function onSelection(): void {
  const sel = getSelection();
  if (!sel || sel.isCollapsed || sel.rangeCount === 0 || !chapter.contains(sel.anchorNode)) {
    send({ type: FROM_FRAME, op: "selection", text: "", before: "", after: "", x: 0, y: 0 });
    return;
  }
  const range = sel.getRangeAt(0);
  const all = textNodes();
  const offsetOf = (node: Node, offset: number) => {
    const i = all.nodes.indexOf(node as Text);
    if (i >= 0) return all.starts[i] + offset;
    // An element boundary: the text before it.
    const r = document.createRange();
    r.selectNodeContents(chapter);
    r.setEnd(node, offset);
    return r.toString().length;
  };
  const start = offsetOf(range.startContainer, range.startOffset);
  const end = offsetOf(range.endContainer, range.endOffset);
  const text = all.text.slice(start, end);
  if (!text.trim()) return;
  const rect = range.getBoundingClientRect();
  send({
    type: FROM_FRAME, op: "selection", text,
    before: all.text.slice(Math.max(0, start - 40), start), after: all.text.slice(end, end + 40),
    x: rect.left + rect.width / 2, y: rect.top,
  });
}
document.addEventListener("mouseup", () => setTimeout(onSelection, 0));
document.addEventListener("keyup", (e) => { if (e.shiftKey) onSelection(); });

document.addEventListener("click", (e) => {
  const target = e.target as Element | null;
  const mark = target?.closest?.("mark[data-fg-highlight]");
  if (mark && getSelection()?.isCollapsed) send({ type: FROM_FRAME, op: "highlight", id: mark.getAttribute("data-fg-highlight") ?? "" });
  const link = target?.closest?.("[data-fg-link]");
  if (link) {
    e.preventDefault();
    send({ type: FROM_FRAME, op: "link", href: link.getAttribute("data-fg-link") ?? "" });
  }
});

// Page keys typed while the frame has focus belong to the Reader.
const KEYS = new Set(["ArrowLeft", "ArrowRight", "PageUp", "PageDown", " ", "Home", "End", "Escape"]);
document.addEventListener("keydown", (e) => {
  if (!KEYS.has(e.key)) return;
  e.preventDefault();
  send({ type: FROM_FRAME, op: "key", key: e.key, shift: e.shiftKey });
});

// A new layout shows the page holding the text that started this one.
function relayout(next: LayoutSettings): void {
  if (!held) {
    const all = textNodes();
    const start = all.text ? firstOffsetOn(all, page) : 0;
    held = {
      textAnchor: all.text.slice(start, start + 60).trim(), textBefore: all.text.slice(Math.max(0, start - 40), start),
      progress: progressOf(page, pages), page,
    };
  }
  const anchor = held;
  applyLayout(next);
  go({ anchor });
  held = anchor;
}

let resizing = 0;
window.addEventListener("resize", () => {
  clearTimeout(resizing);
  resizing = window.setTimeout(() => { if (layout) relayout(layout); }, 100);
});

send({ type: FROM_FRAME, op: "ready" });
