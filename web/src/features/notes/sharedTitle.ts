// The title of a shared note lives in the shared document's map "meta"
// under "title" (trimmed; blank means none). These are the rules between it
// and the note's own (locked) title; the co-editing session that carries
// the document is the Connect area's, the editor binds to it when a note
// is shared.
import type * as Y from "yjs";

export interface LocalTitle {
  title: string;
  locked: boolean;
}

export interface ShareState {
  // This device's fingerprint equals the share owner's.
  ownsShare: boolean;
  canWrite: boolean;
}

export type TitleAction =
  | { kind: "adopt"; title: string }
  | { kind: "publish"; title: string }
  | { kind: "release" }
  | { kind: "none" };

export const META = "meta";
export const TITLE_KEY = "title";

export function sharedTitleOf(doc: Y.Doc): string | null {
  const v = doc.getMap(META).get(TITLE_KEY);
  const t = typeof v === "string" ? v.trim() : "";
  return t || null;
}

export function titleAction(shared: string | null, local: LocalTitle, phase: "open" | "change", share: ShareState): TitleAction {
  if (shared !== null) return local.locked && local.title.trim() === shared ? { kind: "none" } : { kind: "adopt", title: shared };
  if (phase === "open") {
    return share.ownsShare && share.canWrite && local.locked && local.title.trim()
      ? { kind: "publish", title: local.title.trim() }
      : { kind: "none" };
  }
  return local.locked ? { kind: "release" } : { kind: "none" };
}

// Setting a custom title on a shared note the user can write: the map
// entry follows (an empty title deletes it).
export function writeSharedTitle(doc: Y.Doc, title: string, share: ShareState): void {
  if (!share.canWrite) return;
  const meta = doc.getMap(META);
  const t = title.trim();
  if (t) meta.set(TITLE_KEY, t);
  else meta.delete(TITLE_KEY);
}

// Applies the rules on opening and on every change of the map; answers
// the function that stops listening.
export function bindSharedTitle(doc: Y.Doc, share: () => ShareState, local: () => LocalTitle, apply: (a: TitleAction) => void): () => void {
  const meta = doc.getMap(META);
  const run = (phase: "open" | "change") => {
    const action = titleAction(sharedTitleOf(doc), local(), phase, share());
    if (action.kind === "publish") meta.set(TITLE_KEY, action.title);
    if (action.kind !== "none") apply(action);
  };
  const observer = (event: Y.YMapEvent<unknown>) => {
    if (event.keysChanged.has(TITLE_KEY)) run("change");
  };
  meta.observe(observer);
  run("open");
  return () => meta.unobserve(observer);
}
