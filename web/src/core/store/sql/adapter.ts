// The record adapter over one SQL database (the desktop's native databases
// through the leaf; the phone's with a leaf of its own). Shared collections
// live in the table "records", hot ones in a table each; deletion is soft
// (deleted_at) and a put revives. Queries push what SQL decides exactly and
// answer the rest in memory in the same order.
import type { SqlLeaf, SqlRow } from "../../../platform/database/leaf";
import type { CollectionDefinition, RecordAdapter, RecordOperations, RecordQuery, StoredRecord } from "../backend";
import { checkFieldName, countMatches, evaluateQuery, validateRecordQuery } from "../query";
import { checkedId, restoredForm, storedText } from "../records";
import { SHARED_TABLE, createTableSql, isIndexed, jsonValue, schemaOf, tableOf } from "./tables";
import { translateQuery } from "./translate";

// SQLite builds before 3.32 bind at most 999 parameters; one of them is the
// collection, so a longer id list is asked for in parts.
export const IDS_PER_STATEMENT = 998;
// Rows of one insert: three parameters a row, under the 999 an older
// SQLite binds.
const ROWS_PER_INSERT = 300;

// Fields kept beside a collection's rows in tables of their own, which the
// records alone do not give (an order that runs through other records, for
// one). The adapter makes them before a collection's first write and at
// init, and keeps them in the transaction of every write of the collection.
export interface DerivedTable {
  collection: string;
  // What the tables were worked out on: when it changes, ensure runs again.
  basis(): string;
  // Whether the tables are there and of this basis (a read).
  current(db: Pick<SqlLeaf, "all">): Promise<boolean>;
  // Its statements, each run once per database as a collection's own are.
  schema: readonly string[];
  // Fills the tables where they are missing, older or of another basis.
  ensure(db: SqlLeaf, table: string): Promise<void>;
  // Brings them to date after the records of these ids were written,
  // deleted, restored or purged.
  written(db: SqlLeaf, table: string, ids: readonly string[]): Promise<void>;
}

export interface SqlRecordAdapterOptions {
  // Names the adapter in messages: the runtime and the database name.
  name: string;
  leaf: SqlLeaf;
  collections: readonly CollectionDefinition[];
  derived?: readonly DerivedTable[];
  now?: () => string;
  newId?: () => string;
}

function toRecord(row: SqlRow): StoredRecord {
  const record = JSON.parse(String(row.data)) as StoredRecord;
  if (row.deleted_at !== null && row.deleted_at !== undefined) record.deletedAt = String(row.deleted_at);
  // Stored rows hold no deletedAt: a delete on every record read would
  // only cost (and may turn the record into a slower form).
  else if (Object.hasOwn(record, "deletedAt")) delete record.deletedAt;
  return record;
}

// A row of a projection: the id, the deletion and the fields' JSON values
// in the order asked (json_extract with several paths answers them as one
// JSON array; '$.id' leads so that one field is still several paths).
function toPart(row: SqlRow, fields: readonly string[]): StoredRecord {
  const values = JSON.parse(String(row.v)) as unknown[];
  const record: StoredRecord = { id: String(row.id) };
  fields.forEach((f, i) => { if (f !== "id") record[f] = values[i + 1] ?? null; });
  if (row.deleted_at !== null && row.deleted_at !== undefined) record.deletedAt = String(row.deleted_at);
  return record;
}

// The rows of an unpaged read as one text: the records' JSON texts joined
// into one array, and their deletions as a second array in the same order
// (one aggregate pass walks the rows once for both). A collection of
// thousands of records crosses the bridge as one value and is read with
// one parse, not as a row object and a parse per record.
const joined = (table: string) =>
  `SELECT '[' || group_concat(data, ',') || ']' AS data, json_group_array(deleted_at) AS deleted FROM ${table}`;

function fromJoined(row: SqlRow | undefined): StoredRecord[] {
  if (!row || row.data === null || row.data === undefined) return [];
  const records = JSON.parse(String(row.data)) as StoredRecord[];
  const deleted = JSON.parse(String(row.deleted)) as (string | null)[];
  if (!Array.isArray(records) || !Array.isArray(deleted) || records.length !== deleted.length)
    throw new Error("sql-adapter: the joined rows do not match their deletions");
  for (let i = 0; i < records.length; i++) {
    const record = records[i];
    if (deleted[i] !== null) record.deletedAt = String(deleted[i]);
    else if (Object.hasOwn(record, "deletedAt")) delete record.deletedAt;
  }
  return records;
}

function chunks<T>(list: readonly T[], size: number): T[][] {
  const parts: T[][] = [];
  for (let i = 0; i < list.length; i += size) parts.push(list.slice(i, i + size));
  return parts;
}

export function createSqlRecordAdapter(options: SqlRecordAdapterOptions): RecordAdapter {
  const { leaf } = options;
  const now = options.now ?? (() => new Date().toISOString());
  const newId = options.newId ?? (() => crypto.randomUUID());
  const definitions = new Map(options.collections.map((d) => [d.collection, d]));
  const derivedOf = new Map((options.derived ?? []).map((d) => [d.collection, d]));
  for (const d of options.collections) for (const [field, flags] of Object.entries(d.fields ?? {})) if (isIndexed(flags) || flags.filter) checkFieldName(field);

  // The schema statements known to have run on this database. A
  // transaction works on a copy: what it creates is kept only once it
  // committed, since a rollback undoes the tables too.
  const schema = new Set<string>();

  // `touched`: the ids each derived collection's writes touched in the
  // transaction these operations belong to (none outside one).
  function operations(db: SqlLeaf, known: Set<string>, touched?: Map<string, Set<string>>): RecordOperations & { derivedReady(collection: string): Promise<unknown> } {
    async function tableFor(collection: string): Promise<string> {
      const definition = definitions.get(collection);
      const table = tableOf(collection, definition);
      for (const statement of [createTableSql(SHARED_TABLE), ...schemaOf(collection, definition)]) {
        if (known.has(statement)) continue;
        await db.exec(statement);
        known.add(statement);
      }
      return table;
    }
    // The collection's derived tables made and filled, once per basis; the
    // writes sent meanwhile wait for the one filling, in the order sent.
    const filling = new Map<string, Promise<void>>();
    const markers = new Map<string, string>();
    async function derivedReady(collection: string): Promise<{ derived: DerivedTable; table: string } | null> {
      const derived = derivedOf.get(collection);
      const table = await tableFor(collection);
      if (!derived) return null;
      // Its basis is read once per transaction: reading a clock's zone
      // costs more than many writes.
      const marker = markers.get(collection) ?? markers.set(collection, `derived ${collection} ${derived.basis()}`).get(collection)!;
      if (known.has(marker)) return { derived, table };
      let fill = filling.get(marker);
      if (!fill) {
        fill = (async () => {
          for (const statement of derived.schema) {
            if (known.has(statement)) continue;
            await db.exec(statement);
            known.add(statement);
          }
          await derived.ensure(db, table);
          known.add(marker);
        })();
        filling.set(marker, fill);
        fill.then(() => filling.delete(marker), () => filling.delete(marker));
      }
      await fill;
      return { derived, table };
    }
    // Runs a write and notes what it touched: the derived tables are
    // brought to date once, before the transaction commits (a pull applies
    // hundreds of records in one).
    async function writing<T>(collection: string, ids: (result: T) => readonly string[], write: (table: string) => Promise<T>): Promise<T> {
      const kept = await derivedReady(collection);
      const result = await write(kept?.table ?? await tableFor(collection));
      if (kept) {
        if (!touched) throw new Error("sql-adapter: a write of a collection with derived tables outside a transaction");
        const set = touched.get(collection) ?? touched.set(collection, new Set()).get(collection)!;
        for (const id of ids(result)) set.add(id);
      }
      return result;
    }
    const select = (table: string) => `SELECT data, deleted_at FROM ${table} WHERE collection = ?`;

    return {
      async get(collection, id) {
        checkedId(id);
        const table = await tableFor(collection);
        const rows = await db.all(`${select(table)} AND id = ? AND deleted_at IS NULL`, [collection, id]);
        return rows.length > 0 ? toRecord(rows[0]) : null;
      },
      async getMany(collection, ids) {
        if (ids.length === 0) return [];
        ids.forEach(checkedId);
        const table = await tableFor(collection);
        const found: StoredRecord[] = [];
        for (const part of chunks([...new Set(ids)], IDS_PER_STATEMENT)) {
          const sql = `${select(table)} AND id IN (${part.map(() => "?").join(", ")}) AND deleted_at IS NULL`;
          for (const row of await db.all(sql, [collection, ...part])) found.push(toRecord(row));
        }
        return found;
      },
      async query(collection, query: RecordQuery = {}) {
        validateRecordQuery(query);
        const table = await tableFor(collection);
        const t = translateQuery(collection, definitions.get(collection), query);
        const where = t.conditions.join(" AND ");
        // Only the asked fields leave the database when it decided every
        // condition; what it did not order by is ordered in memory, so those
        // fields come along too.
        if (query.fields && t.exact && query.after === undefined) {
          const shown = [...new Set([...query.fields, ...(t.residual.orderBy ?? []).map((o) => o.field)])];
          const paths = ["$.id", ...shown.map((f) => `$.${f}`)].map((p) => `'${p}'`).join(", ");
          const rows = await db.all(`SELECT id, json_extract(data, ${paths}) AS v, deleted_at FROM ${table}${t.using} WHERE ${where}${t.tail}`, t.params);
          return evaluateQuery(rows.map((row) => toPart(row, shown)), { ...t.residual, where: undefined });
        }
        // Unpaged, the rows come as one joined text; a page keeps its rows.
        const records = t.tail
          ? (await db.all(`SELECT data, deleted_at FROM ${table}${t.using} WHERE ${where}${t.tail}`, t.params)).map(toRecord)
          : fromJoined((await db.all(`${joined(table)}${t.using} WHERE ${where}`, t.params))[0]);
        // A field-ordered page after a record that no longer matches starts
        // where that record stands.
        let cursor: StoredRecord | null = null;
        if (query.after !== undefined && query.orderBy?.length && !records.some((r) => r.id === query.after)) {
          const [row] = await db.all(`${select(table)} AND id = ?`, [collection, query.after]);
          cursor = row ? toRecord(row) : null;
        }
        return evaluateQuery(records, t.residual, { cursor });
      },
      async count(collection, query: RecordQuery = {}) {
        validateRecordQuery(query);
        const table = await tableFor(collection);
        const { where, includeDeleted } = query;
        const t = translateQuery(collection, definitions.get(collection), { where, includeDeleted });
        if (t.exact) {
          const [row] = await db.all(`SELECT COUNT(*) AS n FROM ${table}${t.using} WHERE ${t.conditions.join(" AND ")}`, t.params);
          return Number(row?.n ?? 0);
        }
        const rows = await db.all(`SELECT data, deleted_at FROM ${table}${t.using} WHERE ${t.conditions.join(" AND ")}`, t.params);
        return countMatches(rows.map(toRecord), t.residual);
      },
      async tally(collection, query) {
        const { where, by, each, max } = query;
        validateRecordQuery({ where });
        const table = await tableFor(collection);
        const t = translateQuery(collection, definitions.get(collection), { where });
        if (!t.exact) return null;
        // A text of the field or null, as the paths were checked.
        const text = (field: string, of = "data") =>
          `CASE WHEN json_type(${of}, '$.${field}') = 'text' THEN json_extract(${of}, '$.${field}') END`;
        jsonValue(by);
        if (max !== undefined) jsonValue(max);
        const most = max === undefined ? "NULL" : text(max);
        const kept = `FROM ${table}${t.using} WHERE ${t.conditions.join(" AND ")}`;
        // An element is counted once per record however often it repeats.
        const sql = each
          ? `SELECT k, COUNT(*) AS n, MAX(m) AS m FROM (SELECT DISTINCT r.id AS id, e.value AS k, r.m AS m FROM `
            + `(SELECT id, data, ${most} AS m ${kept} AND json_type(data, '$.${by}') = 'array') AS r, `
            + `json_each(r.data, '$.${by}') AS e WHERE e.type = 'text') GROUP BY k`
          : `SELECT ${text(by)} AS k, COUNT(*) AS n, MAX(${most}) AS m ${kept} GROUP BY k`;
        const rows = await db.all(sql, t.params);
        return rows.map((row) => ({
          value: row.k === null || row.k === undefined ? null : String(row.k),
          count: Number(row.n ?? 0),
          max: row.m === null || row.m === undefined ? null : String(row.m),
        }));
      },
      async put(collection, record) {
        const { stored, text } = storedText(record, newId);
        return writing(collection, () => [stored.id], async (table) => {
          await db.run(
            `INSERT INTO ${table} (collection, id, data, deleted_at) VALUES (?, ?, ?, NULL) `
              + "ON CONFLICT (collection, id) DO UPDATE SET data = excluded.data, deleted_at = NULL",
            [collection, stored.id, text],
          );
          return stored;
        });
      },
      async putMany(collection, records) {
        const rows = records.map((r) => storedText(r, newId));
        return writing(collection, (stored) => stored.map((r) => r.id), async (table) => {
          for (const part of chunks(rows, ROWS_PER_INSERT)) {
            await db.run(
              `INSERT INTO ${table} (collection, id, data, deleted_at) VALUES ${part.map(() => "(?, ?, ?, NULL)").join(", ")} `
                + "ON CONFLICT (collection, id) DO UPDATE SET data = excluded.data, deleted_at = NULL",
              part.flatMap((r) => [collection, r.stored.id, r.text]),
            );
          }
          return rows.map((r) => r.stored);
        });
      },
      async delete(collection, id) {
        checkedId(id);
        await writing(collection, () => [id], async (table) => {
          await db.run(`UPDATE ${table} SET deleted_at = ? WHERE collection = ? AND id = ? AND deleted_at IS NULL`, [now(), collection, id]);
        });
      },
      async purge(collection, id) {
        checkedId(id);
        await writing(collection, () => [id], async (table) => {
          await db.run(`DELETE FROM ${table} WHERE collection = ? AND id = ?`, [collection, id]);
        });
      },
      async restore(collection, record) {
        const { deletedAt, ...data } = restoredForm(record);
        await writing(collection, () => [data.id], async (table) => {
          // NULL is never bound: the native side binds texts and numbers only.
          const deleted = deletedAt === undefined ? "NULL" : "?";
          await db.run(
            `INSERT INTO ${table} (collection, id, data, deleted_at) VALUES (?, ?, ?, ${deleted}) `
              + "ON CONFLICT (collection, id) DO UPDATE SET data = excluded.data, deleted_at = excluded.deleted_at",
            [collection, data.id, JSON.stringify(data), ...(deletedAt === undefined ? [] : [deletedAt])],
          );
        });
      },
      derivedReady,
    };
  }

  async function tx<T>(work: (ops: ReturnType<typeof operations>) => Promise<T>, alone = false): Promise<T> {
    const known = new Set(schema);
    const result = await leaf.transaction(async (bound) => {
      const touched = new Map<string, Set<string>>();
      const done = await work(operations(bound, known, touched));
      for (const [collection, ids] of touched) await derivedOf.get(collection)!.written(bound, tableOf(collection, definitions.get(collection)), [...ids]);
      return done;
    }, { alone });
    for (const statement of known) schema.add(statement);
    return result;
  }
  const unbound = operations(leaf, schema);
  // A write of a collection with derived tables is a transaction of its
  // own even when sent alone, so that the tables never miss it; beside a
  // running transaction it is refused as a lone write is.
  const alone = derivedOf.size === 0 ? {} : {
    put: (c, r) => (derivedOf.has(c) ? tx((ops) => ops.put(c, r), true) : unbound.put(c, r)),
    putMany: (c, r) => (derivedOf.has(c) ? tx((ops) => ops.putMany!(c, r), true) : unbound.putMany!(c, r)),
    delete: (c, id) => (derivedOf.has(c) ? tx((ops) => ops.delete(c, id), true) : unbound.delete(c, id)),
    purge: (c, id) => (derivedOf.has(c) ? tx((ops) => ops.purge(c, id), true) : unbound.purge(c, id)),
    restore: (c, r) => (derivedOf.has(c) ? tx((ops) => ops.restore(c, r), true) : unbound.restore(c, r)),
  } satisfies Partial<RecordOperations>;
  const { derivedReady: _ready, ...plain } = unbound;
  return {
    name: options.name,
    capabilities: new Set(),
    ...plain,
    ...alone,
    async init() {
      const statement = createTableSql(SHARED_TABLE);
      await leaf.exec(statement);
      schema.add(statement);
      // Derived tables an older database lacks are filled here, each in
      // one transaction with the collection's rows it was filled from. A
      // fill kept out by another window's transaction (two windows opening
      // the database at once) is left to the collection's first write,
      // which fills them in its own transaction: the open goes on.
      for (const [collection, derived] of derivedOf) {
        if (await derived.current(leaf)) continue;
        await tx((ops) => ops.derivedReady(collection)).catch((e: unknown) =>
          console.warn(`[${options.name}] derived tables of ${collection} left to its first write:`, e instanceof Error ? e.message : e));
      }
    },
    validateQuery(collection, query) {
      tableOf(collection, definitions.get(collection));
      validateRecordQuery(query);
    },
    tx: (work) => tx(work),
    close: () => leaf.close(),
  };
}
