// Where the SQL adapter keeps a collection's rows, and the statements that
// make those tables and their indexes. Every table has the same columns:
// collection, id, data (the record as JSON text, without deletedAt) and
// deleted_at (the time of a soft deletion, or NULL).
import type { CollectionDefinition } from "../backend";
import { FIELD_NAME } from "../query";

export const SHARED_TABLE = "records";
const PLAIN_NAME = /^[A-Za-z0-9_]+$/;
const HEX_PREFIX = "__hex_";

function fail(message: string): never {
  throw new Error(`sql-adapter: ${message}`);
}

// A collection name fit for a table name: itself when it is plain and could
// not be mistaken for an encoded one, else its UTF-8 bytes in hexadecimal.
export function encodeCollectionName(collection: string): string {
  if (PLAIN_NAME.test(collection) && !collection.startsWith(HEX_PREFIX)) return collection;
  const hex = [...new TextEncoder().encode(collection)].map((b) => b.toString(16).padStart(2, "0")).join("");
  return HEX_PREFIX + hex;
}

// The table of a collection; undeclared collections share the common one.
export function tableOf(collection: string, definition: CollectionDefinition | undefined): string {
  const tier = definition?.tier ?? "shared";
  if (tier === "shared") return SHARED_TABLE;
  if (tier === "hot") return `${SHARED_TABLE}_${encodeCollectionName(collection)}`;
  return fail(`collection '${collection}' uses tier '${tier}', which is not implemented; tier 'hot' gives a collection its own table`);
}

// Index names hold the collection's own name, which may need quoting.
const quoted = (name: string) => `"${name.replaceAll('"', '""')}"`;

// The field's JSON value; the name was checked against FIELD_NAME, so it
// cannot leave the path's quotes.
export function jsonValue(field: string): string {
  if (!FIELD_NAME.test(field)) fail(`field name ${JSON.stringify(field)} is not allowed in SQL`);
  return `json_extract(data, '$.${field}')`;
}

export function createTableSql(table: string): string {
  return `CREATE TABLE IF NOT EXISTS ${table} (collection TEXT NOT NULL, id TEXT NOT NULL, data TEXT NOT NULL, `
    + `deleted_at TEXT, PRIMARY KEY (collection, id)); `
    + `CREATE INDEX IF NOT EXISTS ${quoted(`idx_${table}_live`)} ON ${table} (collection) WHERE deleted_at IS NULL`;
}

export type FieldFlags = NonNullable<CollectionDefinition["fields"]>[string];
export const isIndexed = (flags: FieldFlags | undefined) => Boolean(flags?.indexed || flags?.sorted);

// The collection as an SQL literal. Queries of a collection with field
// indexes name it so: a partial index is used only by a statement whose own
// text implies the index's condition.
export const collectionLiteral = (collection: string) => `'${collection.replaceAll("'", "''")}'`;

// Partial: the shared table also holds every other collection (the content
// bodies among them), which an index of this one's field need not parse.
export const fieldIndexName = (table: string, collection: string, field: string) => quoted(`idx_${table}_${collection}_${field}`);

export function fieldIndexSql(table: string, collection: string, field: string): string {
  return `CREATE INDEX IF NOT EXISTS ${fieldIndexName(table, collection, field)} ON ${table} (${jsonValue(field)}, id) `
    + `WHERE collection = ${collectionLiteral(collection)}`;
}

// The statements that must have run before a collection is touched: its
// table (with the live index) and its field indexes.
export function schemaOf(collection: string, definition: CollectionDefinition | undefined): string[] {
  const table = tableOf(collection, definition);
  const fields = Object.entries(definition?.fields ?? {}).filter(([, flags]) => isIndexed(flags));
  return [createTableSql(table), ...fields.map(([field]) => fieldIndexSql(table, collection, field))];
}
