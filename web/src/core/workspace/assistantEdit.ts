// The assistant's change of one structured File (a Sheet, a Doc, a deck, a
// Canvas, a Page), written as its screen writes it: inside the hand-over, so
// a screen that has it open saves first and reads it back after; from the
// stored content read afresh once that screen saved; with the version it
// replaces kept in the File's history, which is the way back; never into a
// shared File, whose live document would overwrite the stored copy.
import type { WorkspaceServices } from "./services";
import { handOver } from "./barrier";

export const SHARED_REFUSED = "it is shared, so it is changed on its screen, together with the others";

export interface StoredKind<T> {
  // The stored text as the screen reads it, or undefined when it cannot.
  parse(content: string): T | undefined;
  serialize(doc: T): string;
  // What the tool says when the content cannot be read.
  unreadable: string;
}

export async function editStored<T, R>(
  s: Pick<WorkspaceServices, "files" | "history">,
  fileId: string,
  kind: StoredKind<T>,
  change: (doc: T) => { doc: T; result: R } | Promise<{ doc: T; result: R }>,
): Promise<R> {
  const before = await s.files.getCatalog(fileId);
  if (before?.collab) throw new Error(SHARED_REFUSED);
  return handOver(fileId, async () => {
    const opened = await s.files.open(fileId);
    if (!opened || opened.file.trashedAt) throw new Error("the File is gone");
    if (opened.file.collab) throw new Error(SHARED_REFUSED);
    const doc = kind.parse(opened.file.content);
    if (doc === undefined) throw new Error(kind.unreadable);
    const { doc: next, result } = await change(doc);
    const content = kind.serialize(next);
    if (content !== opened.file.content) {
      await s.history.beforeSave(opened, true);
      await s.files.save(opened, { content });
    }
    return result;
  });
}
