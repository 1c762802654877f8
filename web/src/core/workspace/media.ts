// Media kept with the workspace (images and recordings of notes, sounds of
// audio Files): one "media" record per medium, its bytes in a payload of the
// record store, as one base64 text or, for sounds, in pieces
// (store/payloads.ts) so a long track is never one text. The editor shows
// "fg-local://" and "fg-enc://" images from here: the store keeps every
// payload sealed the same way, so both read through it.
import type { PayloadRef, RecordStore, RecordTx } from "../store/records";
import { isPieced, parseManifest, pieceId, pieceLayout, PIECES_MEDIA_TYPE } from "../store/payloads";
import { Sha256 } from "../sync/exchange/sha256";
import { sha256Hex } from "./digest";
import type { StoreChanges } from "./changes";
import type { Rec } from "../model/records";
import { base64ToBytes, bytesToBase64 } from "../../platform/base64";

export interface MediaInput {
  bytes: Uint8Array;
  mediaType: string;
  // The File the medium belongs to.
  fileId?: string | null;
  id?: string;
}

export interface MediaService {
  // Stores the bytes; answers the medium's id.
  put(input: MediaInput): Promise<string>;
  // The medium's bytes, or null when there is no such medium or its bytes
  // are not on this device.
  blob(id: string): Promise<Blob | null>;
}


// The payload that keeps a medium's bytes, under the given payload id.
export function mediaPayload(payloadId: string, bytes: Uint8Array): { ref: PayloadRef; content: string } {
  const content = bytesToBase64(bytes);
  return { ref: { id: payloadId, byteLength: content.length, mediaType: "text/plain" }, content };
}

export interface PiecedMedia {
  ref: PayloadRef;
  // The manifest, the main row's content: written last, with the record
  // that names the medium.
  manifest: string;
  sha256: string;
  byteLength: number;
  pieceIds: string[];
}

// Writes a sound's bytes piece by piece, each piece in a transaction of its
// own, reading the source a piece at a time: what is held at once is one
// piece and its base64, whatever the length. The caller writes the manifest
// with the record in its own transaction, or drops the pieces when that
// fails.
export async function writeMediaPieces(store: RecordStore, payloadId: string, source: Blob): Promise<PiecedMedia> {
  const layout = pieceLayout(source.size);
  const ref: PayloadRef = { id: payloadId, byteLength: source.size, mediaType: PIECES_MEDIA_TYPE };
  const hash = new Sha256();
  const pieceIds: string[] = [];
  try {
    for (let k = 0; k < layout.pieceCount; k++) {
      const from = k * layout.pieceSize;
      const bytes = new Uint8Array(await source.slice(from, Math.min(source.size, from + layout.pieceSize)).arrayBuffer());
      hash.update(bytes);
      const id = pieceId(payloadId, k);
      const content = bytesToBase64(bytes);
      await store.transaction((tx) => tx.writePayload({ id, byteLength: content.length, mediaType: "text/plain" }, content));
      pieceIds.push(id);
    }
  } catch (e) {
    await dropMediaPieces(store, pieceIds);
    throw e;
  }
  return { ref, manifest: JSON.stringify(layout), sha256: hash.hex(), byteLength: source.size, pieceIds };
}

export async function dropMediaPieces(store: RecordStore, pieceIds: readonly string[]): Promise<void> {
  if (!pieceIds.length) return;
  await store.transaction(async (tx) => { for (const id of pieceIds) await tx.dropPayload?.(id); }).catch(() => undefined);
}

// Hands a media record's bytes on piece by piece (one piece for a payload
// kept as one text); null when its payload is not on this device.
async function mediaParts<T>(tx: RecordTx, record: Rec, take: (bytes: Uint8Array<ArrayBuffer>) => T): Promise<T[] | null> {
  const ref = record.payloadRef as PayloadRef | undefined;
  if (!ref) return null;
  const content = await tx.readPayload(ref, true);
  if (content === undefined) return null;
  if (!isPieced(ref)) return [take(base64ToBytes(content))];
  const { pieceCount } = parseManifest(ref, content);
  const parts: T[] = [];
  for (let k = 0; k < pieceCount; k++) {
    const piece = await tx.readPayload({ id: pieceId(ref.id, k), byteLength: 0, mediaType: "text/plain" }, false);
    // The manifest is written after its pieces and fetched with them.
    if (piece === undefined) throw new Error("v2_payload_truncated");
    parts.push(take(base64ToBytes(piece)));
  }
  return parts;
}

// A media record's bytes, or null when its payload is not on this device.
export async function mediaRecordBytes(tx: RecordTx, record: Rec): Promise<Uint8Array<ArrayBuffer> | null> {
  const parts = await mediaParts(tx, record, (b) => b);
  if (!parts) return null;
  if (parts.length === 1) return parts[0];
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) { out.set(p, at); at += p.length; }
  return out;
}

export function mediaService(d: { store: RecordStore; newId: () => string; now: () => string }, changes: StoreChanges): MediaService {
  return {
    async put(input) {
      const id = input.id ?? d.newId();
      const { ref: payloadRef, content } = mediaPayload(`media-${id}`, input.bytes);
      // The digest lets a backup prove the bytes it carries are the medium's.
      const sha256 = await sha256Hex(input.bytes);
      const at = d.now();
      await d.store.transaction(async (tx) => {
        await tx.writePayload(payloadRef, content);
        await tx.put("media", {
          id, fileId: input.fileId ?? null, mediaType: input.mediaType, byteLength: input.bytes.length, sha256, payloadRef,
          createdAt: at, updatedAt: at,
        });
      });
      changes.report(["media"]);
      return id;
    },
    async blob(id) {
      return d.store.transaction(async (tx) => {
        const r = await tx.get("media", id);
        if (!r || r.deleted || r.deletedAt) return null;
        // A blob a piece at a time: each piece's bytes go to the blob's
        // storage at once instead of all being held until the end.
        const parts = await mediaParts(tx, r, (b) => new Blob([b]));
        if (!parts) return null;
        return new Blob(parts, { type: typeof r.mediaType === "string" ? r.mediaType : "application/octet-stream" });
      });
    },
  };
}
