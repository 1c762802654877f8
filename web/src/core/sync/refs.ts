// The payloads a synced record names (by the fields its collection's
// definition gives), and where the sync state keeps which record each
// payload belongs to.
import type { CollectionDefinition } from "../store/backend";
import { syncedDefinition } from "../store/declarations";
import type { PayloadRef } from "../store/records";

export interface RecordPayloads {
  payloadRef?: PayloadRef;
  auxiliaryRefs?: PayloadRef[];
}

const isRef = (v: unknown): v is PayloadRef =>
  !!v && typeof v === "object" && typeof (v as PayloadRef).id === "string" && typeof (v as PayloadRef).byteLength === "number"
  && typeof (v as PayloadRef).mediaType === "string";

// The payloads a record names, as its change must carry them: none unless
// its main body is a reference.
export function payloadRefsOf(
  collection: string, record: Record<string, unknown> | undefined,
  fields: CollectionDefinition["payloads"] = syncedDefinition(collection)?.payloads,
): RecordPayloads | null {
  if (!record || !fields) return null;
  const main = record[fields.field];
  if (!isRef(main)) return null;
  const aux = (fields.auxiliary ?? []).map((f) => record[f]).filter(isRef);
  return aux.length ? { payloadRef: main, auxiliaryRefs: aux } : { payloadRef: main };
}

export const payloadIndexKey = (payloadId: string) => `payload/${payloadId}`;

