// What a change must be before it is sealed and after it is opened: an
// authored change of the client's collection, its payload references, and
// the bindings between a record and the payloads the change names (a File's
// body and auxiliary payloads, the one payload of a media or history content
// record), so that the service never stores a record pointing at bytes the
// change does not carry.
import { ExchangeError } from "./errors";
import { checkVersion, sameVersion } from "./version";
import type { AuthoredChange, PayloadReference, Version } from "./types";

const utf8 = new TextEncoder();
const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

function boundedText(v: unknown): boolean {
  if (typeof v !== "string" || v === "" || v.includes("\0")) return false;
  // At most 256 bytes of UTF-8: a text of 85 or fewer code units always fits.
  return v.length <= 85 || utf8.encode(v).length <= 256;
}

export function checkPayloadReference(ref: unknown): PayloadReference {
  if (!isObject(ref)) throw new ExchangeError("v2_invalid_payload_reference");
  const { id, byteLength, mediaType } = ref;
  if (!boundedText(id) || !boundedText(mediaType) || typeof byteLength !== "number" || !Number.isSafeInteger(byteLength) || byteLength < 0) {
    throw new ExchangeError("v2_invalid_payload_reference");
  }
  return { id: id as string, byteLength, mediaType: mediaType as string };
}

export interface ChangePayloads {
  payloadRef?: PayloadReference;
  auxiliaryPayloadRefs?: PayloadReference[];
}

// One main reference, at most two auxiliary ones and only with a main one,
// all with distinct ids. An empty auxiliary list is the same as none.
export function checkPayloads(main: unknown, auxiliary: unknown): ChangePayloads {
  const out: ChangePayloads = {};
  if (main !== undefined && main !== null) out.payloadRef = checkPayloadReference(main);
  if (auxiliary === undefined || auxiliary === null) return out;
  if (!Array.isArray(auxiliary) || auxiliary.length > 2) throw new ExchangeError("v2_invalid_auxiliary_references");
  if (auxiliary.length === 0) return out;
  if (!out.payloadRef) throw new ExchangeError("v2_invalid_auxiliary_references");
  const refs = auxiliary.map(checkPayloadReference);
  const ids = new Set([out.payloadRef.id, ...refs.map((r) => r.id)]);
  if (ids.size !== refs.length + 1) throw new ExchangeError("v2_invalid_auxiliary_references");
  out.auxiliaryPayloadRefs = refs;
  return out;
}

export const sameReference = (a: PayloadReference | undefined | null, b: PayloadReference | undefined | null): boolean =>
  !a || !b ? !a && !b : a.id === b.id && a.byteLength === b.byteLength && a.mediaType === b.mediaType;

export function samePayloads(a: ChangePayloads, b: ChangePayloads): boolean {
  const x = a.auxiliaryPayloadRefs ?? [];
  const y = b.auxiliaryPayloadRefs ?? [];
  return sameReference(a.payloadRef, b.payloadRef) && x.length === y.length && x.every((r, i) => sameReference(r, y[i]));
}

// JSON has no NaN or Infinity: JSON.stringify would turn them into null and
// the record would change on the way.
export function checkFiniteNumbers(value: unknown): void {
  if (typeof value === "number") {
    if (!Number.isFinite(value)) throw new ExchangeError("v2_non_json_number");
    return;
  }
  if (typeof value === "bigint") throw new ExchangeError("v2_non_json_number");
  if (value === null || typeof value !== "object") return;
  if (Array.isArray(value)) {
    for (const v of value) checkFiniteNumbers(v);
    return;
  }
  for (const k in value) checkFiniteNumbers((value as Record<string, unknown>)[k]);
}

// The authored change of the client's collection, as the store hands it
// over (or as a catalog holds it).
// With a version already checked (a fact's), the change's must have the
// same entries instead of being checked again.
export function checkAuthoredChange(change: unknown, model: string, known?: Version): AuthoredChange {
  if (!isObject(change)) throw new ExchangeError("v2_invalid_authored_change");
  const { collection, id, kind, version, record } = change;
  if (typeof collection !== "string" || typeof id !== "string" || id === "" || (kind !== "put" && kind !== "delete")) {
    throw new ExchangeError("v2_invalid_authored_change");
  }
  if (collection !== model) throw new ExchangeError("v2_record_address_mismatch");
  let checked: Version;
  if (known) {
    if (!isObject(version) || !sameVersion(version as Version, known)) throw new ExchangeError("v2_invalid_version");
    checked = version as Version;
  } else checked = checkVersion(version);
  if (record !== undefined && record !== null) {
    if (!isObject(record)) throw new ExchangeError("v2_invalid_authored_change");
    if (record.id !== id) throw new ExchangeError("v2_record_address_mismatch");
  } else if (kind === "put") {
    throw new ExchangeError("v2_missing_put_record");
  }
  const out: AuthoredChange = { collection, id, kind, version: checked };
  if (isObject(record)) out.record = record;
  return out;
}

export function requireAuthor(version: Version, writerId: string): void {
  const n = version[writerId];
  if (!Object.prototype.hasOwnProperty.call(version, writerId) || typeof n !== "number" || n <= 0) {
    throw new ExchangeError("v2_missing_author_writer");
  }
}

const FILE_AUXILIARY_FIELDS = ["audioWaveformRef", "imageEditStackRef"] as const;

function namedRef(record: Record<string, unknown>, field: string, code: string): PayloadReference | undefined {
  const v = record[field];
  if (v === undefined || v === null) return undefined;
  try { return checkPayloadReference(v); } catch { throw new ExchangeError(code); }
}

function bindSingle(change: AuthoredChange, payloads: ChangePayloads, code: string): void {
  if (payloads.auxiliaryPayloadRefs?.length) throw new ExchangeError(code);
  if (change.kind === "delete" || !change.record) {
    if (payloads.payloadRef) throw new ExchangeError(code);
    return;
  }
  if (!payloads.payloadRef) throw new ExchangeError(code);
  const named = namedRef(change.record, "payloadRef", code);
  if (named && !sameReference(named, payloads.payloadRef)) throw new ExchangeError(code);
}

function bindFile(change: AuthoredChange, payloads: ChangePayloads): void {
  const record = change.kind === "put" ? change.record : undefined;
  if (!record) {
    if (payloads.payloadRef) throw new ExchangeError("v2_file_body_binding_mismatch");
    return;
  }
  if ((record.content !== undefined && record.content !== null) || (record.body !== undefined && record.body !== null)) {
    throw new ExchangeError("v2_file_body_clear_or_inline_unsupported");
  }
  const body = namedRef(record, "bodyRef", "v2_file_body_binding_mismatch");
  if (!sameReference(body, payloads.payloadRef)) throw new ExchangeError("v2_file_body_binding_mismatch");
  const named = FILE_AUXILIARY_FIELDS.map((f) => namedRef(record, f, "v2_file_auxiliary_binding_mismatch")).filter((r) => !!r);
  const given = payloads.auxiliaryPayloadRefs ?? [];
  if (named.length !== given.length || !named.every((r) => given.some((g) => sameReference(g, r)))) {
    throw new ExchangeError("v2_file_auxiliary_binding_mismatch");
  }
}

// The bindings between a record and the payloads its change carries.
export function checkBindings(change: AuthoredChange, payloads: ChangePayloads): void {
  switch (change.collection) {
    case "files": return bindFile(change, payloads);
    case "media": return bindSingle(change, payloads, "v2_media_payload_binding_mismatch");
    case "historyContents": return bindSingle(change, payloads, "v2_history_payload_binding_mismatch");
    case "historySnapshots": {
      const content = change.record?.content;
      if (content !== undefined && content !== null) throw new ExchangeError("v2_history_inline_snapshot_forbidden");
      return;
    }
    default: return;
  }
}
