// The Reader's records: annotations through the record store engine's
// Reader annotations family, the document part through the Files area.
import { live, type Rec } from "../../model/records";
import { freshIds, type FilesAdapter } from "../../store/files";
import type { ReaderAdapter } from "../../store/reader";
import { writeProduced, type RecordStore, type RecordTx } from "../../store/records";
import type { StoreChanges } from "../../workspace/changes";
import type { WorkspaceAdapter } from "../../store/workspace";
import { sha256Hex } from "../../workspace/digest";
import { mediaPayload, mediaRecordBytes } from "../../workspace/media";
import type { ReaderAnnotation, ReaderDocumentPart, ReaderService } from "./types";

export interface ReaderDeps {
  reader: () => Promise<ReaderAdapter>;
  files: FilesAdapter;
  workspace: WorkspaceAdapter;
  store: RecordStore;
  newId: () => string;
  now: () => string;
}

const COLLECTION = "readerAnnotations";
export const COLLISION = "Reader annotation identity collision";
export const SIGNED_COPY_EDGE = "signed-copy-of";

export function documentOf(file: Rec | null | undefined): ReaderDocumentPart | null {
  const d = file?.document as ReaderDocumentPart | null | undefined;
  return d && typeof d === "object" && typeof d.mediaId === "string" ? d : null;
}

export function readerService(deps: ReaderDeps, changes: StoreChanges): ReaderService {
  const fileOf = async (tx: RecordTx, id: string) => {
    const f = await tx.get("files", id);
    if (!f || !live(f)) throw new Error("v2_file_not_found");
    return f;
  };
  const mine = (fileId: string, records: Rec[]) => records.filter((r) => r.fileId === fileId && live(r));

  return {
    async annotations(fileId) {
      const reader = await deps.reader();
      const all = await deps.store.transaction((tx) => tx.all(COLLECTION));
      return reader.list(all, fileId) as unknown as ReaderAnnotation[];
    },
    async create(fileId, input) {
      const reader = await deps.reader();
      const made = await deps.store.transaction(async (tx) => {
        const file = await fileOf(tx, fileId);
        if (await tx.get(COLLECTION, input.id)) throw new Error(COLLISION);
        const record = reader.create(file, input, deps.now());
        reader.validateParent(record, fileId, mine(fileId, await tx.all(COLLECTION)).length);
        await tx.put(COLLECTION, record);
        return record;
      });
      changes.report([COLLECTION]);
      return made as unknown as ReaderAnnotation;
    },
    async update(fileId, id, data) {
      const reader = await deps.reader();
      const done = await deps.store.transaction(async (tx) => {
        const file = await fileOf(tx, fileId);
        const existing = await tx.get(COLLECTION, id);
        if (!existing || !live(existing)) throw new Error("v2_reader_annotation_not_found");
        if (existing.fileId !== fileId) throw new Error(COLLISION);
        const next = reader.update(file, existing, { data }, deps.now());
        await tx.put(COLLECTION, next);
        return next;
      });
      changes.report([COLLECTION]);
      return done as unknown as ReaderAnnotation;
    },
    async remove(fileId, id) {
      const reader = await deps.reader();
      await deps.store.transaction(async (tx) => {
        const file = await fileOf(tx, fileId);
        const existing = await tx.get(COLLECTION, id);
        if (!existing || !live(existing)) return;
        reader.validateDelete(file, existing);
        await tx.put(COLLECTION, { ...existing, deleted: true, deletedAt: deps.now(), updatedAt: deps.now() });
      });
      changes.report([COLLECTION]);
    },
    async attach(fileId, input) {
      const mediaId = deps.newId();
      const { ref, content } = mediaPayload(`media-${mediaId}`, input.bytes);
      const sha256 = await sha256Hex(input.bytes);
      const catalog = await deps.store.transaction(async (tx) => {
        const file = await fileOf(tx, fileId);
        if (file.format !== "reader") throw new Error("v2_reader_annotation_file_not_reader");
        const at = deps.now();
        await tx.writePayload(ref, content);
        await tx.put("media", {
          id: mediaId, fileId, mediaType: input.mediaType, byteLength: input.bytes.length, sha256, payloadRef: ref,
          createdAt: at, updatedAt: at,
        });
        const document = { mediaId, documentType: input.documentType, position: null, pages: null };
        const produced = deps.files.update(file, { document }, at, freshIds(deps.newId));
        await writeProduced(tx, produced);
        return produced.catalog;
      });
      changes.report(["files", "media"]);
      return catalog;
    },
    async createSignedCopy(sourceId, input) {
      const fileId = deps.newId();
      const mediaId = `doc-${deps.newId()}`;
      const { ref, content } = mediaPayload(`media-${mediaId}`, input.bytes);
      const sha256 = await sha256Hex(input.bytes);
      // The copy, its bytes and its link are written together or not at all:
      // nothing half-made can reach another device.
      const catalog = await deps.store.transaction(async (tx) => {
        const source = await fileOf(tx, sourceId);
        if (source.format !== "reader") throw new Error("v2_reader_annotation_file_not_reader");
        const at = deps.now();
        const profileId = typeof source.profileId === "string" ? source.profileId : "human";
        await tx.writePayload(ref, content);
        await tx.put("media", {
          id: mediaId, fileId, mediaType: "application/pdf", byteLength: input.bytes.length, sha256, payloadRef: ref,
          createdAt: at, updatedAt: at,
        });
        const document = { mediaId, documentType: "pdf", position: "1", pages: input.pages ?? null };
        const produced = deps.files.create({
          format: "reader", title: input.title, titleLocked: true, profileId, folderId: source.folderId ?? null, document,
        }, fileId, at, freshIds(deps.newId));
        await writeProduced(tx, produced);
        const link = deps.workspace.createLink({
          input: { sourceType: "file", sourceId: fileId, targetType: "file", targetId: sourceId, kind: "reference", edgeType: SIGNED_COPY_EDGE, profileId },
          id: deps.newId(), now: at,
        });
        await tx.put("links", { ...link, label: typeof source.title === "string" ? source.title : "", implicit: true });
        return produced.catalog;
      });
      changes.report(["files", "media", "links"]);
      return catalog;
    },
    async setPosition(fileId, position, pages) {
      const catalog = await deps.store.transaction(async (tx) => {
        const file = await fileOf(tx, fileId);
        const current = documentOf(file);
        if (!current) throw new Error("v2_file_document_invalid");
        const document = { ...current, position, pages: pages === undefined ? current.pages : pages };
        const produced = deps.files.update(file, { document }, deps.now(), null);
        await writeProduced(tx, produced);
        return produced.catalog;
      });
      changes.report(["files"]);
      return catalog;
    },
    async bytes(document) {
      return deps.store.transaction(async (tx) => {
        const r = await tx.get("media", document.mediaId);
        if (!r || !live(r)) return null;
        return mediaRecordBytes(tx, r);
      });
    },
  };
}
