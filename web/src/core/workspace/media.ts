// Media kept with the workspace (images and recordings of notes): one
// "media" record per medium, its bytes in a payload of the record store as
// base64 text. The editor shows "fg-local://" and "fg-enc://" images from
// here: the store keeps every payload sealed the same way, so both read
// through it.
import type { PayloadRef, RecordStore, RecordTx } from "../store/records";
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

// A media record's bytes, or null when its payload is not on this device.
export async function mediaRecordBytes(tx: RecordTx, record: Rec): Promise<Uint8Array<ArrayBuffer> | null> {
  if (!record.payloadRef) return null;
  const content = await tx.readPayload(record.payloadRef as PayloadRef, true);
  return content === undefined ? null : base64ToBytes(content);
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
        const bytes = await mediaRecordBytes(tx, r);
        if (!bytes) return null;
        return new Blob([bytes], { type: typeof r.mediaType === "string" ? r.mediaType : "application/octet-stream" });
      });
    },
  };
}
