// The Page editor's schema: the common text blocks, to-do lists, toggles
// and callouts, and the block atom {id, kind, block} whose view the screen
// supplies. Plugins keep the page's own rules whatever the edit (typing,
// paste, drop, a command): at most one header, schedule and theme (an edit
// that would add a second is refused whole), a fresh id for a pasted copy
// of a block already on the page, and an empty paragraph after an atom that
// ends the page.
import { Node, mergeAttributes, type Extensions } from "@tiptap/core";
import StarterKit from "@tiptap/starter-kit";
import { ySyncPluginKey } from "@tiptap/y-tiptap";
import { liveExtensions, type LiveBinding } from "../../ui/editor/live";
import { TaskItem, TaskList } from "@tiptap/extension-list";
import { NodeSelection, Plugin, PluginKey, TextSelection, type EditorState, type Transaction } from "@tiptap/pm/state";
import type { Node as PMNode } from "@tiptap/pm/model";
import { ATOM } from "./model";
import { blockType, canDuplicate } from "./blocks";

export interface AtomAttrs {
  id: string;
  kind: string;
  block: Record<string, unknown>;
}

// The screen's view of one atom: mounted into `dom`, told of new attrs,
// unmounted when the atom goes.
export interface AtomViewHost {
  mount(dom: HTMLElement, attrs: () => AtomAttrs, place: () => number | undefined): { update(a: AtomAttrs): void; destroy(): void };
}

declare module "@tiptap/core" {
  interface Commands<ReturnType> {
    pageBlocks: {
      moveBlock: (by: -1 | 1) => ReturnType;
      duplicateBlockAt: (pos: number) => ReturnType;
      deleteBlockAt: (pos: number) => ReturnType;
      insertAtom: (attrs: AtomAttrs) => ReturnType;
    };
  }
}

const readBlock = (el: HTMLElement): Record<string, unknown> => {
  try {
    const v = JSON.parse(el.getAttribute("data-block") ?? "{}") as unknown;
    return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
  } catch {
    return {};
  }
};

export const Callout = Node.create({
  name: "callout",
  group: "block",
  content: "block+",
  defining: true,
  parseHTML: () => [{ tag: "aside[data-callout]" }],
  renderHTML: ({ HTMLAttributes }) => ["aside", mergeAttributes(HTMLAttributes, { "data-callout": "", class: "page-callout" }), 0],
});

// A first paragraph always shown and the rest folded away while closed.
export const Toggle = Node.create({
  name: "toggle",
  group: "block",
  content: "paragraph block*",
  defining: true,
  addAttributes: () => ({
    open: { default: true, parseHTML: (el) => el.getAttribute("data-open") !== "false", renderHTML: (a) => ({ "data-open": a.open ? "true" : "false" }) },
  }),
  parseHTML: () => [{ tag: "div[data-toggle]" }],
  renderHTML: ({ HTMLAttributes }) => ["div", mergeAttributes(HTMLAttributes, { "data-toggle": "", class: "page-toggle" }), 0],
  addNodeView() {
    return ({ node, getPos, editor }) => {
      const dom = document.createElement("div");
      dom.className = "page-toggle";
      dom.setAttribute("data-toggle", "");
      const button = document.createElement("button");
      button.type = "button";
      button.className = "page-toggle-button";
      button.contentEditable = "false";
      const content = document.createElement("div");
      content.className = "page-toggle-content";
      dom.append(button, content);
      let current = node;
      const paint = () => {
        dom.setAttribute("data-open", current.attrs.open ? "true" : "false");
        button.setAttribute("aria-expanded", current.attrs.open ? "true" : "false");
        button.setAttribute("aria-label", current.attrs.open ? "Close toggle" : "Open toggle");
        button.textContent = current.attrs.open ? "▾" : "▸";
      };
      paint();
      button.addEventListener("mousedown", (e) => e.preventDefault());
      button.addEventListener("click", () => {
        const pos = getPos();
        if (typeof pos !== "number" || !editor.isEditable) return;
        editor.view.dispatch(editor.state.tr.setNodeMarkup(pos, undefined, { ...current.attrs, open: !current.attrs.open }));
      });
      return {
        dom,
        contentDOM: content,
        update: (n) => { if (n.type !== current.type) return false; current = n; paint(); return true; },
        stopEvent: (e) => e.target === button,
        ignoreMutation: (m) => m.target === button || (m.type === "attributes" && m.target === dom),
      };
    };
  },
});

const counts = (doc: PMNode): Map<string, number> => {
  const n = new Map<string, number>();
  doc.forEach((child) => { if (child.type.name === ATOM) n.set(child.attrs.kind, (n.get(child.attrs.kind) ?? 0) + 1); });
  return n;
};

// Whether the document keeps every kind within its most per page.
export const withinLimits = (doc: PMNode): boolean => {
  for (const [kind, count] of counts(doc)) {
    const max = blockType(kind)?.max ?? 0;
    if (max && count > max) return false;
  }
  return true;
};

const rulesKey = new PluginKey("pageRules");

// A change that came from another person's editor of a shared Page: theirs
// kept the rules, and refusing it here would part this editor from the
// live document.
const fromPeer = (tr: Transaction) => (tr.getMeta(ySyncPluginKey) as { isChangeOrigin?: boolean } | undefined)?.isChangeOrigin === true;

function rulesPlugin(newId: () => string, refused: (why: "limit") => void) {
  return new Plugin({
    key: rulesKey,
    filterTransaction(tr: Transaction, state: EditorState) {
      if (!tr.docChanged || fromPeer(tr) || withinLimits(tr.doc) || !withinLimits(state.doc)) return true;
      refused("limit");
      return false;
    },
    appendTransaction(trs, _old, state) {
      if (!trs.some((t) => t.docChanged && !fromPeer(t))) return null;
      const tr = state.tr;
      const seen = new Set<string>();
      state.doc.forEach((child, offset) => {
        if (child.type.name !== ATOM) return;
        const id = String(child.attrs.id ?? "");
        if (!id || seen.has(id)) tr.setNodeMarkup(offset, undefined, { ...child.attrs, id: newId() });
        else seen.add(id);
      });
      const last = state.doc.lastChild;
      if (!last || last.type.name === ATOM) tr.insert(tr.doc.content.size, state.schema.nodes.paragraph.create());
      return tr.docChanged ? tr : null;
    },
  });
}

// The top-level block the selection is in (or the selected atom): its
// index and position.
export function currentBlock(state: EditorState): { index: number; pos: number; node: PMNode } | null {
  const { $from } = state.selection;
  if (state.doc.childCount === 0) return null;
  const index = $from.index(0);
  if (index >= state.doc.childCount) return null;
  let pos = 0;
  for (let i = 0; i < index; i++) pos += state.doc.child(i).nodeSize;
  return { index, pos, node: state.doc.child(index) };
}

export function pageExtensions(opts: { host: AtomViewHost; newId: () => string; refused: (why: "limit") => void; live?: LiveBinding }): Extensions {
  const PageBlock = Node.create({
    name: ATOM,
    group: "block",
    atom: true,
    selectable: true,
    draggable: true,
    addAttributes: () => ({
      id: { default: "", parseHTML: (el) => el.getAttribute("data-block-id") ?? "", renderHTML: (a) => ({ "data-block-id": a.id }) },
      kind: { default: "text", parseHTML: (el) => el.getAttribute("data-page-block") ?? "", renderHTML: (a) => ({ "data-page-block": a.kind }) },
      block: { default: {}, parseHTML: readBlock, renderHTML: (a) => ({ "data-block": JSON.stringify(a.block ?? {}) }) },
    }),
    parseHTML: () => [{ tag: "div[data-page-block]" }],
    renderHTML: ({ HTMLAttributes }) => ["div", mergeAttributes(HTMLAttributes, { class: "page-atom" })],
    addNodeView() {
      return ({ node, getPos }) => {
        const dom = document.createElement("div");
        dom.className = "page-atom";
        dom.contentEditable = "false";
        let attrs = node.attrs as AtomAttrs;
        dom.dataset.kind = attrs.kind;
        const view = opts.host.mount(dom, () => attrs, () => (typeof getPos() === "number" ? (getPos() as number) : undefined));
        return {
          dom,
          update: (n) => {
            if (n.type.name !== ATOM) return false;
            attrs = n.attrs as AtomAttrs;
            dom.dataset.kind = attrs.kind;
            view.update(attrs);
            return true;
          },
          destroy: () => view.destroy(),
          // The block's own controls and forms take their events.
          stopEvent: (e) => e.type !== "dragstart" && e.type !== "drop" && e.target instanceof HTMLElement && !!e.target.closest("button, input, select, textarea, a, label"),
          ignoreMutation: () => true,
        };
      };
    },
    addCommands() {
      return {
        insertAtom: (a) => ({ chain }) => chain().insertContent({ type: ATOM, attrs: a }).run(),
        duplicateBlockAt: (pos) => ({ state, dispatch }) => {
          const node = state.doc.nodeAt(pos);
          if (!node || node.type.name !== ATOM || !canDuplicate(node.attrs.kind)) return false;
          if (dispatch) dispatch(state.tr.insert(pos + node.nodeSize, node.type.create({ ...node.attrs, id: opts.newId(), block: structuredClone(node.attrs.block) })));
          return true;
        },
        deleteBlockAt: (pos) => ({ state, dispatch }) => {
          const node = state.doc.nodeAt(pos);
          if (!node) return false;
          if (dispatch) dispatch(state.tr.delete(pos, pos + node.nodeSize));
          return true;
        },
        moveBlock: (by) => ({ state, dispatch }) => {
          const at = currentBlock(state);
          if (!at) return false;
          const to = at.index + by;
          if (to < 0 || to >= state.doc.childCount) return false;
          if (!dispatch) return true;
          const tr = state.tr;
          const offset = state.selection.from - at.pos;
          tr.delete(at.pos, at.pos + at.node.nodeSize);
          let target = 0;
          for (let i = 0; i < to; i++) target += tr.doc.child(i).nodeSize;
          tr.insert(target, at.node);
          // The moved block stays selected, the caret where it was in it.
          const inside = Math.min(target + Math.max(offset, 0), target + at.node.nodeSize - 1);
          tr.setSelection(at.node.isAtom ? NodeSelection.create(tr.doc, target) : TextSelection.near(tr.doc.resolve(inside)));
          dispatch(tr.scrollIntoView());
          return true;
        },
      };
    },
    addKeyboardShortcuts() {
      return {
        "Alt-ArrowUp": () => this.editor.commands.moveBlock(-1),
        "Alt-ArrowDown": () => this.editor.commands.moveBlock(1),
      };
    },
    addProseMirrorPlugins: () => [rulesPlugin(opts.newId, opts.refused)],
  });
  return [
    StarterKit.configure({
      link: { openOnClick: false, autolink: false, protocols: ["http", "https", "mailto", "tel"] }, heading: { levels: [1, 2, 3] },
      ...(opts.live ? { undoRedo: false } : {}),
    }),
    TaskList,
    TaskItem.configure({ nested: true }),
    Callout,
    Toggle,
    PageBlock,
    // A shared Page's editor edits the live document's fragment.
    ...liveExtensions(opts.live),
  ];
}
