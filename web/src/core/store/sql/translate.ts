// A RecordQuery as SQL: the conditions the database can decide exactly, an
// ordering and a LIMIT/OFFSET tail when the database's page is certain to
// be the answer, and what is left for the in-memory pass.
//
// Every pushed condition matches exactly the records the in-memory filter
// keeps: a value or bound also tests the JSON type (json_extract alone lets
// true equal 1, objects compare as their text, and a number bound lets
// every text through). That is what makes cutting the page in SQL safe; a
// condition that only narrowed the rows would return short pages while
// more matches exist.
import type { CollectionDefinition, FieldValue, RecordQuery, WhereEntry } from "../backend";
import { FIELD_NAME } from "../query";
import { collectionLiteral, fieldIndexName, isIndexed, jsonValue, tableOf } from "./tables";

export interface Translation {
  // " INDEXED BY …" after the table, or empty.
  using: string;
  // Joined with " AND " after WHERE.
  conditions: string[];
  // Every condition of the query is among them: what the database answers
  // needs no filter in memory.
  exact: boolean;
  params: (string | number)[];
  // " ORDER BY … LIMIT ? OFFSET ?", or empty.
  tail: string;
  // The query still applied to the rows in memory.
  residual: RecordQuery;
}

const OPERATORS = { gt: ">", gte: ">=", lt: "<", lte: "<=" } as const;
const isFieldValue = (v: unknown): v is FieldValue => typeof v === "string" || (typeof v === "number" && Number.isFinite(v));

function typeTest(field: string, bound: FieldValue): string {
  return typeof bound === "string"
    ? `json_type(data, '$.${field}') = 'text'`
    : `json_type(data, '$.${field}') IN ('integer', 'real')`;
}

type Scalar = FieldValue | boolean | null;
const jsonType = (field: string) => `json_type(data, '$.${field}')`;

// Equal as the in-memory filter means it: of the same JSON type, and null
// for a null or absent field.
function equalTo(field: string, wanted: Scalar): [string, FieldValue[]] {
  if (isFieldValue(wanted)) return [`(${jsonValue(field)} = ? AND ${typeTest(field, wanted)})`, [wanted]];
  if (wanted === null) return [`COALESCE(${jsonType(field)}, 'null') = 'null'`, []];
  // json_extract gives 1 and 0 for true and false, which a field index holds.
  return [`(${jsonValue(field)} = ${wanted ? 1 : 0} AND ${jsonType(field)} = '${wanted}')`, []];
}

function notEqualTo(field: string, wanted: Scalar): [string, FieldValue[]] {
  if (typeof wanted === "string") return [`(${jsonType(field)} IS NOT 'text' OR ${jsonValue(field)} <> ?)`, [wanted]];
  if (typeof wanted === "number")
    return [`(COALESCE(${jsonType(field)}, '') NOT IN ('integer', 'real') OR ${jsonValue(field)} <> ?)`, [wanted]];
  if (wanted === null) return [`COALESCE(${jsonType(field)}, 'null') <> 'null'`, []];
  return [`${jsonType(field)} IS NOT '${wanted}'`, []];
}

// A list of texts is handed over as one JSON parameter, however long.
function amongTexts(field: string, list: readonly Scalar[], among: boolean): [string, FieldValue[]] | null {
  if (!list.every((v) => typeof v === "string")) return null;
  const set = `(SELECT value FROM json_each(?))`;
  return among
    ? [`(${jsonType(field)} = 'text' AND ${jsonValue(field)} IN ${set})`, [JSON.stringify(list)]]
    : [`(${jsonType(field)} IS NOT 'text' OR ${jsonValue(field)} NOT IN ${set})`, [JSON.stringify(list)]];
}

// The condition and its parameters, or null when it stays in memory.
function pushed(field: string, entry: WhereEntry, indexed: boolean): [string, FieldValue[]] | null {
  const operator = entry !== null && typeof entry === "object";
  const wanted: Scalar | undefined = !operator ? entry : "eq" in entry ? entry.eq : undefined;
  if (field === "id") return typeof wanted === "string" ? ["id = ?", [wanted]] : idRange(entry);
  if (!indexed || !FIELD_NAME.test(field)) return null;
  if (wanted !== undefined) return equalTo(field, wanted);
  if (!operator) return null;
  if ("ne" in entry) return notEqualTo(field, entry.ne);
  if ("in" in entry) return amongTexts(field, entry.in, true);
  if ("notIn" in entry) return amongTexts(field, entry.notIn, false);
  if ("eq" in entry) return null;
  const parts: string[] = [];
  const params: FieldValue[] = [];
  for (const [key, op] of Object.entries(OPERATORS) as [keyof typeof OPERATORS, string][]) {
    const bound = entry[key];
    if (bound === undefined) continue;
    if (!isFieldValue(bound)) return null;
    parts.push(`(${jsonValue(field)} ${op} ? AND ${typeTest(field, bound)})`);
    params.push(bound);
  }
  return parts.length > 0 ? [parts.join(" AND "), params] : null;
}

// Bounds on the id compare texts by their UTF-8 bytes in both places (the
// column's BINARY collation, compareText in memory), so a page walked by id
// ranges is cut in SQL on the primary key.
function idRange(entry: WhereEntry): [string, FieldValue[]] | null {
  if (entry === null || typeof entry !== "object" || "eq" in entry || "in" in entry || "ne" in entry || "notIn" in entry) return null;
  const parts: string[] = [];
  const params: FieldValue[] = [];
  for (const [key, op] of Object.entries(OPERATORS) as [keyof typeof OPERATORS, string][]) {
    const bound = entry[key];
    if (bound === undefined) continue;
    if (typeof bound !== "string") return null;
    parts.push(`id ${op} ?`);
    params.push(bound);
  }
  return parts.length > 0 ? [parts.join(" AND "), params] : null;
}

function ordering(query: RecordQuery, definition: CollectionDefinition | undefined): string | null {
  const orderBy = query.orderBy ?? [];
  if (orderBy.length === 0) return "id ASC";
  if (orderBy.length > 1 || !definition?.fields?.[orderBy[0].field]?.sorted) return null;
  return `${jsonValue(orderBy[0].field)} ${orderBy[0].direction === "desc" ? "DESC" : "ASC"}, id ASC`;
}

export function translateQuery(collection: string, definition: CollectionDefinition | undefined, query: RecordQuery): Translation {
  const hasIndexes = Object.values(definition?.fields ?? {}).some(isIndexed);
  const conditions = [hasIndexes ? `collection = ${collectionLiteral(collection)}` : "collection = ?"];
  const params: (string | number)[] = hasIndexes ? [] : [collection];
  if (!query.includeDeleted) conditions.push("deleted_at IS NULL");
  let everyEntryPushed = true;
  for (const [field, entry] of Object.entries(query.where ?? {})) {
    const flags = definition?.fields?.[field];
    const condition = pushed(field, entry, isIndexed(flags) || flags?.filter === true);
    if (!condition) {
      everyEntryPushed = false;
      continue;
    }
    conditions.push(condition[0]);
    params.push(...condition[1]);
  }
  const order = ordering(query, definition);
  const paged = query.limit !== undefined || query.offset !== undefined;
  const exact = everyEntryPushed;
  if (!everyEntryPushed || query.after !== undefined || order === null || !paged)
    return { conditions, exact, params, using: chosenIndex(collection, definition, query, false), tail: "", residual: query };
  const { limit, offset, ...residual } = query;
  params.push(limit ?? -1, offset ?? 0);
  return { conditions, exact, params, using: chosenIndex(collection, definition, query, true), tail: ` ORDER BY ${order} LIMIT ? OFFSET ?`, residual };
}

// Without statistics the planner takes any equality on the collection for a
// handful of rows and reads the whole collection by it. So a query names
// the index it walks: that of the first indexed field it asks to equal a
// value (likely to keep few rows), else, for a page in a sorted field's
// order, that field's, so the walk stops once the page is full.
function chosenIndex(collection: string, definition: CollectionDefinition | undefined, query: RecordQuery, paged: boolean): string {
  if (!definition) return "";
  const entries = Object.entries(query.where ?? {});
  if (entries.some(([f]) => f === "id")) return "";
  const table = tableOf(collection, definition);
  const equal = entries.find(([f, entry]) => isIndexed(definition.fields?.[f]) && FIELD_NAME.test(f)
    && (entry === null || typeof entry !== "object" || "eq" in entry));
  if (equal) return ` INDEXED BY ${fieldIndexName(table, collection, equal[0])}`;
  const field = query.orderBy?.[0]?.field;
  if (paged && field && definition.fields?.[field]?.sorted) return ` INDEXED BY ${fieldIndexName(table, collection, field)}`;
  // A whole answer (a page stops its walk in the id order sooner) of an
  // indexed field held to a range walks that field's index, which holds
  // just the rows in the range.
  if (paged) return "";
  const ranged = entries.find(([f, entry]) => isIndexed(definition.fields?.[f]) && FIELD_NAME.test(f) && entry !== null
    && typeof entry === "object" && Object.keys(entry).length > 0 && Object.keys(entry).every((k) => k in OPERATORS)
    && Object.values(entry).every(isFieldValue));
  return ranged ? ` INDEXED BY ${fieldIndexName(table, collection, ranged[0])}` : "";
}
