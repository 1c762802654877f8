// Answering a RecordQuery over records held in memory. Every runtime ends
// here: IndexedDB reads whole collections and filters them; the SQL adapter
// pushes what it can into the database and hands the rest to this module.
// The order is SQLite's order of json_extract values (NULL, then numbers,
// then text compared by its UTF-8 bytes, objects and arrays as their JSON
// text) followed by the id, so a page cut by LIMIT in SQL is the same page
// this module would cut.
import type { FieldValue, OrderBy, RecordQuery, StoredRecord, WhereEntry } from "./backend";

// The only field names a query may use: they are pasted into json_extract
// paths and looked up on records, so nothing that could change a path
// ("$.a[0]", "a.b", quotes) or reach a prototype ("__proto__" is caught by
// the own-property lookup) gets through.
export const FIELD_NAME = /^[A-Za-z_][A-Za-z0-9_]*$/;

const RANGE_KEYS = ["gt", "gte", "lt", "lte"] as const;
type RangeKey = (typeof RANGE_KEYS)[number];
type Range = Partial<Record<RangeKey, FieldValue>>;

function fail(message: string): never {
  throw new Error(`record-query: ${message}`);
}

const isFieldValue = (v: unknown): v is FieldValue => typeof v === "string" || (typeof v === "number" && Number.isFinite(v));
const isScalar = (v: unknown) => isFieldValue(v) || typeof v === "boolean" || v === null;
const isPlainObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v) && Object.getPrototypeOf(v) === Object.prototype;
const isCount = (v: unknown) => typeof v === "number" && Number.isSafeInteger(v) && v >= 0;

export function checkFieldName(field: unknown): asserts field is string {
  if (typeof field !== "string" || !FIELD_NAME.test(field)) fail(`field name ${JSON.stringify(field)} is not allowed`);
}

function checkEntry(field: string, entry: unknown): void {
  if (isScalar(entry)) return;
  if (!isPlainObject(entry)) fail(`condition on '${field}' is not a value or an operator object`);
  const keys = Object.keys(entry);
  if (keys.length === 1 && keys[0] === "eq") {
    if (!isScalar(entry.eq)) fail(`eq on '${field}' takes a text, number, boolean or null`);
    return;
  }
  if (keys.length === 1 && keys[0] === "ne") {
    if (!isScalar(entry.ne)) fail(`ne on '${field}' takes a text, number, boolean or null`);
    return;
  }
  if (keys.length === 1 && (keys[0] === "in" || keys[0] === "notIn")) {
    const list = entry[keys[0]];
    if (!Array.isArray(list) || !list.every(isScalar)) fail(`${keys[0]} on '${field}' takes a list of texts, numbers, booleans or nulls`);
    return;
  }
  if (keys.length === 0) fail(`condition on '${field}' has no operator`);
  for (const key of keys) {
    if (!(RANGE_KEYS as readonly string[]).includes(key)) fail(`unknown operator '${key}' on '${field}'`);
    if (!isFieldValue(entry[key])) fail(`${key} on '${field}' takes a text or a number`);
  }
}

// Throws, with the reason, for a query no runtime can answer.
export function validateRecordQuery(query: RecordQuery): void {
  if (!isPlainObject(query)) fail("a query is an object");
  if (query.where !== undefined) {
    if (!isPlainObject(query.where)) fail("where is an object of field conditions");
    for (const [field, entry] of Object.entries(query.where)) {
      checkFieldName(field);
      checkEntry(field, entry);
    }
  }
  if (query.orderBy !== undefined) {
    if (!Array.isArray(query.orderBy)) fail("orderBy is a list");
    for (const order of query.orderBy as unknown[]) {
      if (!isPlainObject(order)) fail("each orderBy entry is {field, direction}");
      checkFieldName(order.field);
      if (order.direction !== undefined && order.direction !== "asc" && order.direction !== "desc")
        fail(`direction of '${order.field}' is "asc" or "desc"`);
    }
  }
  if (query.fields !== undefined) {
    if (!Array.isArray(query.fields)) fail("fields is a list of field names");
    for (const field of query.fields as unknown[]) checkFieldName(field);
  }
  if (query.after !== undefined && typeof query.after !== "string") fail("after is the id of a record");
  if (query.offset !== undefined && !isCount(query.offset)) fail("offset is a whole number of at least 0");
  if (query.limit !== undefined && !isCount(query.limit)) fail("limit is a whole number of at least 0");
}

// A field as the record holds it; only own properties count.
export function fieldOf(record: StoredRecord, field: string): unknown {
  return Object.prototype.hasOwnProperty.call(record, field) ? record[field] : undefined;
}

// What json_extract gives for a JSON value: NULL for null or absent, 1 and
// 0 for true and false, numbers, text, and the JSON text of objects and
// arrays.
export function sqlOrderValue(value: unknown): null | number | string {
  if (value === undefined || value === null) return null;
  if (typeof value === "boolean") return value ? 1 : 0;
  if (typeof value === "number" || typeof value === "string") return value;
  return JSON.stringify(value);
}

// UTF-16 order differs from UTF-8 byte order only where a surrogate meets a
// unit at or above U+E000; shifting both at the first difference gives the
// byte order without encoding the strings.
export function compareText(a: string, b: string): number {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) {
    let x = a.charCodeAt(i);
    let y = b.charCodeAt(i);
    if (x === y) continue;
    if (x >= 0xd800) x += x < 0xe000 ? 0x2000 : -0x800;
    if (y >= 0xd800) y += y < 0xe000 ? 0x2000 : -0x800;
    return x - y;
  }
  return a.length - b.length;
}

const typeRank = (v: null | number | string) => (v === null ? 0 : typeof v === "number" ? 1 : 2);

export function compareSqlValues(a: null | number | string, b: null | number | string): number {
  const ra = typeRank(a);
  const rb = typeRank(b);
  if (ra !== rb) return ra - rb;
  if (ra === 0) return 0;
  if (ra === 1) return (a as number) - (b as number);
  return compareText(a as string, b as string);
}

export function recordComparator(orderBy: readonly OrderBy[] = []): (a: StoredRecord, b: StoredRecord) => number {
  return (a, b) => {
    for (const { field, direction } of orderBy) {
      const c = compareSqlValues(sqlOrderValue(fieldOf(a, field)), sqlOrderValue(fieldOf(b, field)));
      if (c !== 0) return direction === "desc" ? -c : c;
    }
    return compareText(String(a.id), String(b.id));
  };
}

// Equality keeps JSON types apart: 1 is not true and "1" is not 1; null
// matches a field that is null or absent.
function equals(value: unknown, wanted: FieldValue | boolean | null): boolean {
  if (wanted === null) return value === null || value === undefined;
  return value === wanted;
}

// A bound compares values of its own type only.
function withinBound(value: unknown, key: RangeKey, bound: FieldValue): boolean {
  if (typeof value !== typeof bound) return false;
  const c = typeof bound === "number" ? (value as number) - bound : compareText(value as string, bound);
  return key === "gt" ? c > 0 : key === "gte" ? c >= 0 : key === "lt" ? c < 0 : c <= 0;
}

export function matchesEntry(value: unknown, entry: WhereEntry): boolean {
  if (entry === null || typeof entry !== "object") return equals(value, entry);
  if ("eq" in entry) return equals(value, entry.eq);
  if ("ne" in entry) return !equals(value, entry.ne);
  if ("in" in entry) return entry.in.some((wanted) => equals(value, wanted));
  if ("notIn" in entry) return !entry.notIn.some((wanted) => equals(value, wanted));
  const range = entry as Range;
  return RANGE_KEYS.every((key) => range[key] === undefined || withinBound(value, key, range[key]));
}

export function matchesWhere(record: StoredRecord, where: RecordQuery["where"]): boolean {
  if (!where) return true;
  for (const [field, entry] of Object.entries(where)) if (!matchesEntry(fieldOf(record, field), entry)) return false;
  return true;
}

export interface EvaluateOptions {
  // The record the "after" cursor names when it is not among the matches
  // (deleted or changed since the previous page): the answer still starts
  // where that record stood.
  cursor?: StoredRecord | null;
}

// The part of a record a query's fields ask for; deletedAt stays with a
// deleted one, so what was deleted still reads so.
export function projected(record: StoredRecord, fields: readonly string[] | undefined): StoredRecord {
  if (!fields) return record;
  const out: StoredRecord = { id: record.id };
  for (const f of fields) if (f !== "id") out[f] = fieldOf(record, f) ?? null;
  if (record.deletedAt != null) out.deletedAt = record.deletedAt;
  return out;
}

export function countMatches(records: readonly StoredRecord[], query: RecordQuery = {}): number {
  validateRecordQuery(query);
  let n = 0;
  for (const r of records) if ((query.includeDeleted || r.deletedAt == null) && matchesWhere(r, query.where)) n++;
  return n;
}

// Filters, orders, pages, then cuts the records to the asked fields.
export function evaluateQuery(records: readonly StoredRecord[], query: RecordQuery = {}, options: EvaluateOptions = {}): StoredRecord[] {
  validateRecordQuery(query);
  const { fields, ...rest } = query;
  const answer = evaluateWhole(records, rest, options);
  return fields ? answer.map((r) => projected(r, fields)) : answer;
}

function evaluateWhole(records: readonly StoredRecord[], query: RecordQuery, options: EvaluateOptions): StoredRecord[] {
  validateRecordQuery(query);
  const compare = recordComparator(query.orderBy);
  let matches = records.filter((r) => (query.includeDeleted || r.deletedAt == null) && matchesWhere(r, query.where));
  matches.sort(compare);
  if (query.after !== undefined) {
    const after = query.after;
    // Without a field ordering the id alone places the cursor.
    const cursor = matches.find((r) => r.id === after) ?? options.cursor ?? (query.orderBy?.length ? null : { id: after });
    if (!cursor) fail(`cursor '${after}' names no record of this collection`);
    matches = matches.filter((r) => compare(r, cursor) > 0);
  }
  const start = query.offset ?? 0;
  return matches.slice(start, query.limit === undefined ? undefined : start + query.limit);
}
