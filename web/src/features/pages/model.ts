// A Page as stored: {version: 1, editor: "inline", doc} where doc is the
// editor's document, its block atoms nodes of type "pageBlock" with attrs
// {id, kind, block}. "" is a new page. What the editor may not save, and how
// two sides' edits of one page are folded together.
import type { JSONContent } from "@tiptap/core";

export const ATOM = "pageBlock";

export interface PageState {
  doc: JSONContent;
  // Fields of the stored page this editor does not edit, kept as they were.
  extra: Record<string, unknown>;
}

export const TEXT = {
  unreadableChange: "This change could not be read as a page, so it was not saved. Keep editing to try again.",
  emptied: "This change emptied the page body, so it was not saved. Keep editing to try again.",
  changedElsewhere: "This page was changed elsewhere with edits the shared page does not include, so it was not saved over them.",
  invalid: "Page content is invalid. It has not been replaced.",
  notFound: "Page not found",
  notPage: "This File is not a Page",
  notWritable: "Page is not writable right now",
  trashed: "This Page is in Trash. Restore it before saving.",
  failedSave: "Resolve the failed Page save before continuing.",
  rename: (reason: string) => `Could not rename this Page: ${reason}`,
  formEditor: "This page was edited with the inline editor, so the form editor can only show it. Edit it inline, or on a device that has the inline editor.",
  orderNotSent: "Order submission is not available yet. No order has been sent.",
  demoOrder: "This is a demo. No order has been sent.",
} as const;

const EMPTY_DOC: JSONContent = { type: "doc", content: [{ type: "paragraph" }] };

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

// The stored text as a page, or undefined when it is not one (never
// written over then).
export function parsePage(content: string): PageState | undefined {
  if (content.trim() === "") return { doc: EMPTY_DOC, extra: {} };
  let v: unknown;
  try { v = JSON.parse(content); } catch { return undefined; }
  if (!isObject(v) || (v.version !== undefined && v.version !== 1)) return undefined;
  const { version: _v, editor: _e, doc, blocks, ...extra } = v;
  if (doc !== undefined) {
    if (!isObject(doc) || doc.type !== "doc" || (doc.content !== undefined && !Array.isArray(doc.content))) return undefined;
    return { doc: doc as JSONContent, extra };
  }
  // A page kept as a plain list of blocks (as the form editor kept it).
  if (Array.isArray(blocks)) return { doc: { type: "doc", content: blocks.map(blockNode) }, extra };
  return undefined;
}

function blockNode(b: unknown): JSONContent {
  if (isObject(b) && typeof b.type === "string") return b as JSONContent;
  const o = isObject(b) ? b : {};
  return { type: ATOM, attrs: { id: o.id ?? "", kind: o.kind ?? "", block: o.block ?? {} } };
}

export function serializePage(p: PageState): string {
  return JSON.stringify({ version: 1, editor: "inline", ...p.extra, doc: p.doc });
}

// A body with nothing in it: no atom and no text anywhere.
export function isEmptyBody(doc: JSONContent): boolean {
  const walk = (n: JSONContent): boolean => {
    if (n.type === ATOM || n.type === "horizontalRule" || n.type === "image") return false;
    if (n.type === "text" && (n.text ?? "").trim() !== "") return false;
    return (n.content ?? []).every(walk);
  };
  return walk(doc);
}

// What stops an edit from being saved, as its notice; null when it may be.
export function saveRefusal(next: PageState, stored: PageState | undefined, readable: (p: PageState) => boolean): string | null {
  if (!readable(next)) return TEXT.unreadableChange;
  if (isEmptyBody(next.doc) && stored && !isEmptyBody(stored.doc)) return TEXT.emptied;
  return null;
}

const atomId = (n: JSONContent): string | null => (n.type === ATOM && typeof n.attrs?.id === "string" ? n.attrs.id : null);
const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

// Local's edits over remote, block by block: local's order and text, a
// block remote changed and local did not taken from remote, blocks remote
// added kept at the end, blocks remote removed and local left alone gone.
// A shared Page's stored copy follows its live document (`local`), except
// over edits made elsewhere to the stored copy that the live document does
// not have: those are kept and the screen says so.
export function reconcileShared(base: PageState, local: PageState, remote: PageState): { state: PageState; keptElsewhere: boolean } {
  if (same(base.doc, remote.doc) || same(local.doc, remote.doc)) return { state: local, keptElsewhere: false };
  return { state: remote, keptElsewhere: true };
}

export function reconcilePages(base: PageState, local: PageState, remote: PageState): PageState {
  if (same(local.doc, base.doc)) return remote;
  if (same(remote.doc, base.doc)) return local;
  const index = (p: PageState) => new Map((p.doc.content ?? []).flatMap((n) => (atomId(n) ? [[atomId(n)!, n] as const] : [])));
  const b = index(base), r = index(remote);
  const out: JSONContent[] = [];
  const seen = new Set<string>();
  for (const n of local.doc.content ?? []) {
    const id = atomId(n);
    if (!id) { out.push(n); continue; }
    seen.add(id);
    const was = b.get(id), theirs = r.get(id);
    if (was && !theirs && same(n, was)) continue;
    out.push(was && theirs && same(n, was) ? theirs : n);
  }
  for (const [id, n] of r) if (!seen.has(id) && !b.has(id)) out.push(n);
  return { doc: { ...local.doc, content: out }, extra: { ...remote.extra, ...local.extra } };
}
