// Files whose body two copies changed apart: after a pull kept one body on
// the record (see the journal), the other is merged into it three ways
// against the sync base before this copy pushes, so both sides' lines stay
// in the note; lines both changed differently stay side by side and the
// file is marked as having conflicts. The merge is a local edit of its own,
// made after both, so it travels like any other.
import type { StoredRecord } from "../store/backend";
import { PAYLOADS_COLLECTION, SYNC_STATE_COLLECTION } from "../store/declarations";
import type { FileBody, FileMerger } from "../store/merges";
import type { PayloadRef } from "../store/records";
import { CONFLICTS_KEY as CONFLICTS_ROW, type LostBody, type PendingConflicts, type SyncJournal } from "./journal";

export interface ConflictDeps {
  journal: SyncJournal;
  // A payload this device does not hold, from the service.
  fetch(reference: PayloadRef): Promise<string | undefined>;
  merger(): Promise<FileMerger>;
  // A file was merged and kept lines of both copies side by side.
  conflicted?(fileId: string): void;
}

const isRef = (v: unknown): v is PayloadRef =>
  !!v && typeof v === "object" && typeof (v as PayloadRef).id === "string" && typeof (v as PayloadRef).byteLength === "number";

export function conflictSteps(deps: ConflictDeps) {
  const adapter = deps.journal.adapter;
  const text = async (ref: PayloadRef): Promise<string | undefined> => {
    const kept = await adapter.get(PAYLOADS_COLLECTION, ref.id);
    if (typeof kept?.content === "string") return kept.content;
    const fetched = await deps.fetch(ref);
    if (fetched !== undefined) {
      await adapter.tx(async (ops) => { await ops.put(PAYLOADS_COLLECTION, { ...ref, content: fetched }); });
    }
    return fetched;
  };
  const body = async (ref: unknown): Promise<FileBody | null> => {
    if (!isRef(ref)) return null;
    const content = await text(ref);
    return content === undefined ? null : { bodyRef: { id: ref.id, byteLength: ref.byteLength, mediaType: ref.mediaType }, content };
  };

  // One lost body into the file as it is now; false when the file moved
  // meanwhile (the next sync merges again).
  const mergeOne = async (fileId: string, lost: LostBody): Promise<boolean> => {
    const file = await adapter.get("files", fileId);
    const drop = async () => { await settle(fileId, lost.bodyRef.id); return true; };
    // A file gone for good has nothing to merge into; one that holds the
    // body already needs nothing.
    if (!file || file.deletedAt != null || !isRef(file.bodyRef) || file.bodyRef.id === lost.bodyRef.id) return drop();
    const local = await body(file.bodyRef);
    const remote = await body(lost.bodyRef);
    if (!local || !remote) throw Object.assign(new Error("v2_payload_unavailable"), { code: "v2_payload_unavailable" });
    const baseRef = (file.syncBase as { bodyRef?: unknown } | undefined)?.bodyRef ?? (lost.syncBase as { bodyRef?: unknown } | null)?.bodyRef;
    // A base that cannot be had merges as two texts: both kept whole.
    const base = await body(baseRef).catch(() => null);
    const merged = (await deps.merger()).merge({ file, base, local, remote });
    const wrote = await adapter.tx(async (ops) => {
      const now = await ops.get("files", fileId);
      if (!now || JSON.stringify(now.bodyRef) !== JSON.stringify(file.bodyRef)) return false;
      for (const p of merged.payloads) await ops.put(PAYLOADS_COLLECTION, { ...p.reference, content: p.content });
      await ops.put("files", merged.catalog as StoredRecord);
      await settleIn(ops, fileId, lost.bodyRef.id);
      return true;
    });
    if (wrote && merged.hasConflicts) deps.conflicted?.(fileId);
    return wrote;
  };

  const settleIn = async (ops: Parameters<Parameters<typeof adapter.tx>[0]>[0], fileId: string, bodyId: string) => {
    const row = (await ops.get(SYNC_STATE_COLLECTION, CONFLICTS_ROW("files"))) as PendingConflicts | null;
    if (!row) return;
    const left = (row.files[fileId] ?? []).filter((b) => b.bodyRef.id !== bodyId);
    if (left.length) row.files[fileId] = left;
    else delete row.files[fileId];
    if (Object.keys(row.files).length) await ops.put(SYNC_STATE_COLLECTION, row as unknown as StoredRecord);
    else await ops.purge(SYNC_STATE_COLLECTION, row.id);
  };
  const settle = (fileId: string, bodyId: string) => adapter.tx((ops) => settleIn(ops, fileId, bodyId));

  return {
    // Every lost body of the collection merged in, in an order every copy
    // takes alike (so copies that merge the same bodies write the same
    // record). Throws when a body cannot be had: the bodies stay kept and
    // the next sync tries again.
    async resolve(collection: string): Promise<number> {
      if (collection !== "files") return 0;
      const row = (await adapter.get(SYNC_STATE_COLLECTION, CONFLICTS_ROW(collection))) as PendingConflicts | null;
      if (!row) return 0;
      let merged = 0;
      for (const fileId of Object.keys(row.files).sort()) {
        const lost = [...row.files[fileId]].sort((a, b) => (a.bodyRef.id < b.bodyRef.id ? -1 : a.bodyRef.id > b.bodyRef.id ? 1 : 0));
        for (const l of lost) if (await mergeOne(fileId, l)) merged++;
      }
      return merged;
    },
  };
}
