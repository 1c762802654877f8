// The payloads a synced record names, and where the sync state keeps
// which record each payload belongs to.
import type { PayloadRef } from "../store/records";

export interface RecordPayloads {
  payloadRef?: PayloadRef;
  auxiliaryRefs?: PayloadRef[];
}

const isRef = (v: unknown): v is PayloadRef =>
  !!v && typeof v === "object" && typeof (v as PayloadRef).id === "string" && typeof (v as PayloadRef).byteLength === "number"
  && typeof (v as PayloadRef).mediaType === "string";

// The payloads a record names, as its change must carry them.
export function payloadRefsOf(collection: string, record: Record<string, unknown> | undefined): RecordPayloads | null {
  if (!record) return null;
  if (collection === "files") {
    if (!isRef(record.bodyRef)) return null;
    const aux = [record.audioWaveformRef, record.imageEditStackRef].filter(isRef);
    return aux.length ? { payloadRef: record.bodyRef, auxiliaryRefs: aux } : { payloadRef: record.bodyRef };
  }
  if (collection === "media" || collection === "historyContents") return isRef(record.payloadRef) ? { payloadRef: record.payloadRef } : null;
  return null;
}

export const payloadIndexKey = (payloadId: string) => `payload/${payloadId}`;

