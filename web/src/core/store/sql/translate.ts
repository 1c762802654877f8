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
import { isIndexed, jsonValue } from "./tables";

export interface Translation {
  // Joined with " AND " after WHERE.
  conditions: string[];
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

// The condition and its parameters, or null when it stays in memory.
function pushed(field: string, entry: WhereEntry, indexed: boolean): [string, FieldValue[]] | null {
  const wanted = isFieldValue(entry) ? entry : entry !== null && typeof entry === "object" && "eq" in entry ? entry.eq : undefined;
  if (field === "id") return typeof wanted === "string" ? ["id = ?", [wanted]] : null;
  if (!indexed || !FIELD_NAME.test(field)) return null;
  if (isFieldValue(wanted)) return [`(${jsonValue(field)} = ? AND ${typeTest(field, wanted)})`, [wanted]];
  if (entry === null || typeof entry !== "object" || "eq" in entry || "in" in entry) return null;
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

function ordering(query: RecordQuery, definition: CollectionDefinition | undefined): string | null {
  const orderBy = query.orderBy ?? [];
  if (orderBy.length === 0) return "id ASC";
  if (orderBy.length > 1 || !definition?.fields?.[orderBy[0].field]?.sorted) return null;
  return `${jsonValue(orderBy[0].field)} ${orderBy[0].direction === "desc" ? "DESC" : "ASC"}, id ASC`;
}

export function translateQuery(collection: string, definition: CollectionDefinition | undefined, query: RecordQuery): Translation {
  const conditions = ["collection = ?"];
  const params: (string | number)[] = [collection];
  if (!query.includeDeleted) conditions.push("deleted_at IS NULL");
  let everyEntryPushed = true;
  for (const [field, entry] of Object.entries(query.where ?? {})) {
    const condition = pushed(field, entry, isIndexed(definition?.fields?.[field]));
    if (!condition) {
      everyEntryPushed = false;
      continue;
    }
    conditions.push(condition[0]);
    params.push(...condition[1]);
  }
  const order = ordering(query, definition);
  const paged = query.limit !== undefined || query.offset !== undefined;
  if (!everyEntryPushed || query.after !== undefined || order === null || !paged) return { conditions, params, tail: "", residual: query };
  const { limit, offset, ...residual } = query;
  params.push(limit ?? -1, offset ?? 0);
  return { conditions, params, tail: ` ORDER BY ${order} LIMIT ? OFFSET ?`, residual };
}
