// Pages drawn into the editor: the laid-out blocks are measured after each
// change, and where a page is full a boundary is drawn before the next
// block (what is left of the page, its footer, the gap, the next page's
// header). A paragraph that does not fit goes on over the page end between
// two of its lines; code blocks and blocks marked keep-together move whole
// to the next page; lists and quotes taller than what is left break between
// their items; a manual page break ends its page. The boundaries carry the
// class the print model cuts at, so printed pages are the pages seen here.
import { Plugin, PluginKey, TextSelection, type EditorState } from "@tiptap/pm/state";
import { Decoration, DecorationSet, type EditorView } from "@tiptap/pm/view";
import type { Node as PMNode } from "@tiptap/pm/model";
import { pageBox, pageNumberText, type PageSetup } from "./pageSetup";

export const PAGE_GAP_PX = 24;

export interface Block {
  // Where a boundary before this block goes, and the block's height with its
  // bottom margin.
  pos: number;
  height: number;
  kind: "block" | "whole" | "break";
  // Items a tall list or quote may break between.
  children?: Block[];
  // A paragraph's lines, read only when it meets a page end.
  lines?: () => readonly Line[];
}

// A line of a paragraph: where it starts in the document, and its top and
// bottom from the paragraph's top as if it were not cut.
export interface Line { pos: number; top: number; bottom: number }

// A cut leaves at least this many lines of a paragraph on either side, so a
// paragraph of fewer than twice as many moves whole.
export const MIN_LINES = 2;

export interface Layout {
  // Positions that start a new page, with the blank left above each.
  breaks: { pos: number; filler: number }[];
  lastFiller: number;
}

// Where pages break, from the blocks' heights: the pure part of pagination.
export function paginate(blocks: readonly Block[], contentHeight: number): Layout {
  const breaks: Layout["breaks"] = [];
  let used = 0;
  const newPage = (pos: number) => {
    breaks.push({ pos, filler: Math.max(0, contentHeight - used) });
    used = 0;
  };
  // A paragraph over one page end or more: each page takes the lines that
  // fit, leaving at least MIN_LINES at its foot and carrying at least
  // MIN_LINES over, else the rest of the paragraph starts the next page. An
  // empty page takes what fits, at least a line, so a line taller than a
  // page still moves on.
  const split = (b: Block, lines: readonly Line[]) => {
    let first = 0;
    let top = 0;
    for (;;) {
      const rest = b.height - top;
      if (used + rest <= contentHeight) return void (used += rest);
      let fit = first;
      while (fit < lines.length && lines[fit].bottom - top <= contentHeight - used) fit++;
      let cut = Math.min(fit, lines.length - MIN_LINES);
      if (cut - first < MIN_LINES) {
        if (used > 0) {
          newPage(first === 0 ? b.pos : lines[first].pos);
          continue;
        }
        cut = Math.max(fit, first + 1);
      }
      if (cut >= lines.length) return void (used += rest);
      used += lines[cut - 1].bottom - top;
      newPage(lines[cut].pos);
      first = cut;
      top = lines[cut].top;
    }
  };
  const place = (b: Block) => {
    if (used + b.height > contentHeight && b.kind === "block" && b.lines) {
      const lines = b.lines();
      if (lines.length >= 2 * MIN_LINES) return split(b, lines);
    }
    if (used > 0 && used + b.height > contentHeight) {
      if (b.kind === "block" && b.children?.length) {
        for (const c of b.children) place(c);
        return;
      }
      newPage(b.pos);
    }
    used += b.height;
  };
  let forced: number | null = null;
  for (const b of blocks) {
    if (forced !== null) { newPage(forced); forced = null; }
    if (b.kind === "break") {
      used += b.height;
      forced = b.pos + 1;
      continue;
    }
    place(b);
  }
  if (forced !== null) newPage(forced);
  return { breaks, lastFiller: Math.max(0, contentHeight - used) };
}

const WHOLE = new Set(["codeBlock", "image", "horizontalRule"]);
const DIVISIBLE = new Set(["bulletList", "orderedList", "blockquote"]);

// What the page boundaries drawn inside a block (between a list's items, a
// paragraph's lines) add to it, which its own height leaves out.
const cutsIn = (el: Element) => Array.from(el.children).filter((c) => c.classList.contains("fg-page-break"));

function heightOf(el: Element | null): number {
  if (!(el instanceof HTMLElement)) return 0;
  const style = getComputedStyle(el);
  const cuts = cutsIn(el).reduce((n, c) => n + c.getBoundingClientRect().height, 0);
  return el.getBoundingClientRect().height - cuts + (parseFloat(style.marginBottom) || 0) + (parseFloat(style.marginTop) || 0);
}

// A paragraph's lines as laid out, as if no boundary were drawn inside it:
// the text's boxes grouped by line, each line reaching down to the next
// one's text (the leading between them is the line's), the last to the
// paragraph's bottom. A line starts at its first character (found by
// halving, so reading a long paragraph costs a few boxes a line); `pos` is
// that start from the paragraph's own position. Works off screen, where
// reading a position from a point would not.
export function readLines(view: EditorView, at: number, el: HTMLElement): Line[] {
  const box = el.getBoundingClientRect();
  const cuts = cutsIn(el).map((c) => c.getBoundingClientRect());
  const above = (y: number) => cuts.reduce((n, c) => (c.bottom <= y + 0.5 ? n + c.height : n), 0);
  const texts: Text[] = [];
  const walker = el.ownerDocument.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  for (let t = walker.nextNode(); t; t = walker.nextNode()) {
    if (!t.parentElement?.closest(".ProseMirror-widget") && (t as Text).length) texts.push(t as Text);
  }
  const range = el.ownerDocument.createRange();
  const rows: { top: number; bottom: number }[] = [];
  for (const t of texts) {
    range.selectNodeContents(t);
    for (const r of Array.from(range.getClientRects())) {
      if (r.height <= 0) continue;
      const top = r.top - above(r.top);
      const bottom = r.bottom - above(r.top);
      const row = rows.find((x) => top < x.bottom - 1 && bottom > x.top + 1);
      if (row) {
        row.top = Math.min(row.top, top);
        row.bottom = Math.max(row.bottom, bottom);
      } else rows.push({ top, bottom });
    }
  }
  rows.sort((x, y) => x.top - y.top);
  // Characters in order across the text nodes, and the top of each one's box.
  const starts: number[] = [];
  let total = 0;
  for (const t of texts) { starts.push(total); total += t.length; }
  const locate = (g: number) => {
    let i = starts.length - 1;
    while (i > 0 && starts[i] > g) i--;
    return { node: texts[i], offset: g - starts[i] };
  };
  const topOf = (g: number) => {
    const { node, offset } = locate(g);
    range.setStart(node, offset);
    range.setEnd(node, offset + 1);
    const r = range.getBoundingClientRect();
    return r.top - above(r.top);
  };
  const lines: Line[] = [];
  let from = 0;
  for (let i = 0; i < rows.length; i++) {
    let start = 0;
    if (i > 0) {
      let lo = from + 1;
      let hi = total;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (topOf(mid) >= rows[i].top - 1) hi = mid; else lo = mid + 1;
      }
      if (lo >= total) return [];
      start = lo;
    }
    from = start;
    const { node, offset } = locate(start);
    const pos = view.posAtDOM(node, offset) - at;
    const top = i === 0 ? 0 : lines[i - 1].bottom;
    const bottom = i === rows.length - 1 ? box.height - cuts.reduce((n, c) => n + c.height, 0)
      : (rows[i].bottom + rows[i + 1].top) / 2 - box.top;
    lines.push({ pos, top, bottom });
  }
  // Lines that do not each start after the one before were not read right.
  return lines.every((l, i) => i === 0 || l.pos > lines[i - 1].pos) ? lines : [];
}

// Heights already read, by block: a document node is never changed in
// place, so a block a keystroke did not touch is the same node with the same
// height, and only the edited block is measured again. What changes every
// block's layout (the page width, fonts, an image arriving) starts afresh.
export class HeightCache {
  private heights = new WeakMap<PMNode, number>();
  private lineSets = new WeakMap<PMNode, Line[]>();
  clear(): void {
    this.heights = new WeakMap();
    this.lineSets = new WeakMap();
  }
  get(node: PMNode, read: () => number): number {
    let h = this.heights.get(node);
    if (h === undefined) {
      h = read();
      this.heights.set(node, h);
    }
    return h;
  }
  lines(node: PMNode, read: () => Line[]): Line[] {
    let l = this.lineSets.get(node);
    if (!l) {
      l = read();
      this.lineSets.set(node, l);
    }
    return l;
  }
}

// The top-level blocks of the document as laid out now.
export function measureBlocks(view: EditorView, doc: PMNode, cache?: HeightCache): Block[] {
  const out: Block[] = [];
  const height = (node: PMNode, pos: number) => {
    const read = () => heightOf(view.nodeDOM(pos) as Element | null);
    return cache ? cache.get(node, read) : read();
  };
  doc.forEach((node, offset) => {
    const h = height(node, offset);
    if (node.type.name === "pageBreak") return void out.push({ pos: offset, height: h, kind: "break" });
    const whole = WHOLE.has(node.type.name) || node.attrs.keepTogether === true;
    const b: Block = { pos: offset, height: h, kind: whole ? "whole" : "block" };
    if (!whole && node.type.name === "paragraph") {
      const read = () => {
        const el = view.nodeDOM(offset);
        return el instanceof HTMLElement ? readLines(view, offset, el) : [];
      };
      b.lines = () => (cache ? cache.lines(node, read) : read()).map((l) => ({ ...l, pos: offset + l.pos }));
    }
    if (!whole && DIVISIBLE.has(node.type.name)) {
      const kids: Block[] = [];
      node.forEach((child, childOffset) => {
        const pos = offset + 1 + childOffset;
        kids.push({ pos, height: height(child, pos), kind: child.attrs.keepTogether ? "whole" : "block" });
      });
      // The container's own padding and margin go with its last item.
      const rest = h - kids.reduce((n, k) => n + k.height, 0);
      if (kids.length) kids[kids.length - 1] = { ...kids[kids.length - 1], height: kids[kids.length - 1].height + Math.max(0, rest) };
      b.children = kids;
    }
    out.push(b);
  });
  return out;
}

function boundaryDom(setup: PageSetup, filler: number, page: number, total: number, last: boolean): HTMLElement {
  const box = pageBox(setup);
  const el = document.createElement("div");
  el.className = last ? "fg-page-end" : "fg-page-break";
  el.contentEditable = "false";
  el.setAttribute("aria-hidden", "true");
  el.style.setProperty("--fg-page-filler", `${filler}px`);
  el.style.setProperty("--fg-page-bottom", `${box.bottom}px`);
  el.style.setProperty("--fg-page-top", `${box.top}px`);
  const footer = document.createElement("div");
  footer.className = "fg-page-footer";
  footer.dataset.align = setup.footerAlign;
  if (setup.footerEnabled) footer.textContent = pageNumberText(setup.pageNumFormat, page, total);
  el.append(footer);
  if (!last) {
    const gap = document.createElement("div");
    gap.className = "fg-page-gap";
    el.append(gap, headerDom(setup, page + 1));
  }
  return el;
}

export function headerText(setup: PageSetup, page: number): string {
  if (!setup.headerEnabled || (setup.differentFirstPage && page === 1)) return "";
  return setup.headerText;
}

function headerDom(setup: PageSetup, page: number): HTMLElement {
  const h = document.createElement("div");
  h.className = "fg-page-header";
  h.dataset.align = setup.headerAlign;
  h.textContent = headerText(setup, page);
  return h;
}

interface PageState { layout: Layout; setup: PageSetup; decorations: DecorationSet }
export const paginationKey = new PluginKey<PageState>("docsPagination");

function decorate(state: EditorState, setup: PageSetup, layout: Layout): DecorationSet {
  const total = layout.breaks.length + 1;
  const key = (page: number, filler: number) => `${page}/${total}/${Math.round(filler)}/${JSON.stringify(setup)}`;
  const widgets = layout.breaks.map((b, i) => Decoration.widget(b.pos, () => boundaryDom(setup, b.filler, i + 1, total, false),
    { side: -1, key: key(i + 1, b.filler), ignoreSelection: true }));
  const end = Decoration.widget(state.doc.content.size, () => boundaryDom(setup, layout.lastFiller, total, total, true),
    { side: 1, key: key(total, layout.lastFiller) + "/end", ignoreSelection: true });
  return DecorationSet.create(state.doc, [...widgets, end]);
}

const sameLayout = (a: Layout, b: Layout) =>
  a.breaks.length === b.breaks.length && Math.round(a.lastFiller) === Math.round(b.lastFiller)
  && a.breaks.every((x, i) => x.pos === b.breaks[i].pos && Math.round(x.filler) === Math.round(b.breaks[i].filler));

// The pagination plugin; `setup` is read on every layout, and `pages` hears
// the page count.
export function paginationPlugin(setup: () => PageSetup, pages: (count: number) => void, cache = new HeightCache()): Plugin<PageState> {
  return new Plugin<PageState>({
    key: paginationKey,
    heights: cache,
    state: {
      init: (_, state) => {
        const layout = { breaks: [], lastFiller: 0 };
        return { layout, setup: setup(), decorations: decorate(state, setup(), layout) };
      },
      apply(tr, value, _old, state) {
        const next = tr.getMeta(paginationKey) as { layout: Layout; setup: PageSetup } | undefined;
        if (next) return { ...next, decorations: decorate(state, next.setup, next.layout) };
        if (!tr.docChanged) return value;
        return { ...value, decorations: value.decorations.map(tr.mapping, tr.doc) };
      },
    },
    props: {
      decorations: (state) => paginationKey.getState(state)?.decorations,
      attributes: (state) => firstPageTop(paginationKey.getState(state)?.setup ?? setup()),
      handleDOMEvents: { focus: (view) => { caretIntoPage(view); return false; } },
    },
    view(view) {
      let frame = 0;
      const relayout = () => {
        frame = 0;
        if (view.isDestroyed) return;
        const s = setup();
        const layout = paginate(measureBlocks(view, view.state.doc, cache), pageBox(s).contentHeightPx);
        const held = paginationKey.getState(view.state)!;
        if (!sameLayout(held.layout, layout) || JSON.stringify(held.setup) !== JSON.stringify(s)) {
          view.dispatch(view.state.tr.setMeta(paginationKey, { layout, setup: s }).setMeta("addToHistory", false));
        }
        pages(layout.breaks.length + 1);
      };
      const schedule = () => { if (!frame) frame = requestAnimationFrame(relayout); };
      const afresh = () => { cache.clear(); schedule(); };
      schedule();
      // An image that arrives changes its block's height without a change
      // of the document.
      const onLoad = (e: Event) => { if (e.target instanceof HTMLImageElement) afresh(); };
      window.addEventListener("resize", afresh);
      view.dom.addEventListener("load", onLoad, true);
      void document.fonts?.ready.then(afresh);
      return {
        update: (_v, prev) => { if (!prev.doc.eq(view.state.doc)) schedule(); },
        destroy: () => {
          if (frame) cancelAnimationFrame(frame);
          window.removeEventListener("resize", afresh);
          view.dom.removeEventListener("load", onLoad, true);
        },
      };
    },
  });
}

// The first page's top (its margin and header) is the editor's own
// ::before, drawn from these attributes, not an element inside it: WebKit
// gives a focus of an editable element whose first child cannot be edited
// no caret (or one on the element itself, before that child), ProseMirror
// leaves a caret it finds there alone as the same place as the first
// block's start, and the keys typed next went nowhere.
export function firstPageTop(setup: PageSetup): Record<string, string> {
  return {
    "data-page-header": headerText(setup, 1),
    "data-page-header-align": setup.headerAlign,
    style: `--fg-page-top: ${pageBox(setup).top}px`,
  };
}

// A focus that carries no caret of its own (a Tab into the editor, a
// focus() of it) puts the editor's own selection back in the text, so the
// typing goes on where it was left; a caret WebKit left on the editor
// itself or inside a page boundary goes there too.
export function caretIntoPage(view: EditorView): void {
  const sel = view.state.selection;
  const dom = view.dom.ownerDocument.getSelection();
  if (!dom || !(sel instanceof TextSelection)) return;
  const at = dom.rangeCount ? dom.anchorNode : null;
  const el = at && (at.nodeType === 1 ? (at as Element) : at.parentElement);
  if (at && at !== view.dom && view.dom.contains(at) && !el?.closest(".ProseMirror-widget")) return;
  const anchor = view.domAtPos(sel.anchor);
  const head = view.domAtPos(sel.head);
  dom.setBaseAndExtent(anchor.node, anchor.offset, head.node, head.offset);
}

// Pagination again now; `fresh` when what was read may no longer hold (the
// page setup changed).
export function relayoutNow(view: EditorView, setup: PageSetup, fresh = true): number {
  const cache = paginationKey.get(view.state)?.spec.heights as HeightCache | undefined;
  if (fresh) cache?.clear();
  const layout = paginate(measureBlocks(view, view.state.doc, cache), pageBox(setup).contentHeightPx);
  view.dispatch(view.state.tr.setMeta(paginationKey, { layout, setup }).setMeta("addToHistory", false));
  return layout.breaks.length + 1;
}
