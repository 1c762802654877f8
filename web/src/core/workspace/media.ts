// Media kept with the workspace (images and recordings of notes): one
// "media" record per medium, its bytes in a payload of the record store as
// base64 text. The editor shows "fg-local://" and "fg-enc://" images from
// here: the store keeps every payload sealed the same way, so both read
// through it.
import type { RecordStore } from "../store/records";
import type { StoreChanges } from "./changes";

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

const CHUNK = 0x8000;
function toBase64(bytes: Uint8Array): string {
  let s = "";
  for (let i = 0; i < bytes.length; i += CHUNK) s += String.fromCharCode(...bytes.subarray(i, i + CHUNK));
  return btoa(s);
}
function fromBase64(text: string): Uint8Array<ArrayBuffer> {
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

export function mediaService(d: { store: RecordStore; newId: () => string; now: () => string }, changes: StoreChanges): MediaService {
  return {
    async put(input) {
      const id = input.id ?? d.newId();
      const content = toBase64(input.bytes);
      const payloadRef = { id: `media-${id}`, byteLength: content.length, mediaType: "text/plain" };
      const at = d.now();
      await d.store.transaction(async (tx) => {
        await tx.writePayload(payloadRef, content);
        await tx.put("media", { id, fileId: input.fileId ?? null, mediaType: input.mediaType, byteLength: input.bytes.length, payloadRef, createdAt: at, updatedAt: at });
      });
      changes.report(["media"]);
      return id;
    },
    async blob(id) {
      return d.store.transaction(async (tx) => {
        const r = await tx.get("media", id);
        if (!r || r.deleted || r.deletedAt || !r.payloadRef) return null;
        const content = await tx.readPayload(r.payloadRef as { id: string; byteLength: number; mediaType: string }, true);
        if (content === undefined) return null;
        return new Blob([fromBase64(content)], { type: typeof r.mediaType === "string" ? r.mediaType : "application/octet-stream" });
      });
    },
  };
}
