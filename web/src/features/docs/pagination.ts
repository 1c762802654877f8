// Pages drawn into the editor: the laid-out blocks are measured after each
// change, and where a page is full a boundary is drawn before the next
// block (what is left of the page, its footer, the gap, the next page's
// header). Code blocks and blocks marked keep-together move whole to the
// next page; lists and quotes taller than what is left break between their
// items; a manual page break ends its page. The boundaries carry the class
// the print model cuts at, so printed pages are the pages seen here.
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
}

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
  const place = (b: Block) => {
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

function heightOf(el: Element | null): number {
  if (!(el instanceof HTMLElement)) return 0;
  const style = getComputedStyle(el);
  return el.getBoundingClientRect().height + (parseFloat(style.marginBottom) || 0) + (parseFloat(style.marginTop) || 0);
}

// Heights already read, by block: a document node is never changed in
// place, so a block a keystroke did not touch is the same node with the same
// height, and only the edited block is measured again. What changes every
// block's layout (the page width, fonts, an image arriving) starts afresh.
export class HeightCache {
  private heights = new WeakMap<PMNode, number>();
  clear(): void { this.heights = new WeakMap(); }
  get(node: PMNode, read: () => number): number {
    let h = this.heights.get(node);
    if (h === undefined) {
      h = read();
      this.heights.set(node, h);
    }
    return h;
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
