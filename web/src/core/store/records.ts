import type { RecordAdapter, RecordOperations, RecordQuery, StoredRecord, TallyQuery, TallyRow } from "./backend";
import { PAYLOADS_COLLECTION } from "./declarations";

// What the store areas need of the record storage (the record adapter of
// the database bridge on the desktop, IndexedDB in the browser): records by
// collection, deleted ones included, and payloads by reference, read and
// written inside one transaction so what an operation saw is still current
// when its results are written.
export interface PayloadRef {
  id: string;
  byteLength: number;
  mediaType: string;
}

export interface RecordTx {
  // Every record of the collection, soft-deleted ones included.
  all(collection: string): Promise<Record<string, unknown>[]>;
  get(collection: string, id: string): Promise<Record<string, unknown> | undefined>;
  // The live records of those ids that exist, in no particular order.
  getMany(collection: string, ids: readonly string[]): Promise<Record<string, unknown>[]>;
  // The records a query names; the record adapter answers what it can in
  // the database (a key, an indexed field, a page), so a lookup does not
  // read the whole collection.
  find(collection: string, query: RecordQuery): Promise<Record<string, unknown>[]>;
  // How many live records the query's conditions keep, counted where the
  // records are kept.
  count(collection: string, query: RecordQuery): Promise<number>;
  // Counts by a field's values where the records are kept; absent, or null,
  // where the store cannot (see RecordOperations).
  tally?(collection: string, query: TallyQuery): Promise<TallyRow[] | null>;
  put(collection: string, record: Record<string, unknown>): Promise<void>;
  // The puts of many records in turn, written in a few statements where
  // the runtime can.
  putMany(collection: string, records: readonly Record<string, unknown>[]): Promise<void>;
  // A payload's content as UTF-8 text, or undefined when it is not on this
  // device (and could not be fetched when hydrate is set).
  readPayload(reference: PayloadRef, hydrate: boolean): Promise<string | undefined>;
  writePayload(reference: PayloadRef, content: string): Promise<void>;
  // Removes a payload row no record names (the pieces of a failed write).
  dropPayload?(id: string): Promise<void>;
}

export interface RecordStore {
  transaction<T>(work: (tx: RecordTx) => Promise<T>): Promise<T>;
  // Reads outside any write transaction: each sees what the transactions
  // before it committed (a read waits behind one that runs) and runs beside
  // other reads, without a transaction's round trips or its place in the
  // write queue. Two reads of one work are two statements, so a work that
  // needs them to agree takes a transaction.
  read?<T>(work: (tx: ReadTx) => Promise<T>): Promise<T>;
}

export type ReadTx = Pick<RecordTx, "all" | "get" | "getMany" | "find" | "count" | "tally">;

// A read that one statement answers: outside a transaction where the store
// can, else in one.
export function readOnce<T>(store: RecordStore, work: (tx: ReadTx) => Promise<T>): Promise<T> {
  return store.read ? store.read(work) : store.transaction(work);
}

export interface ProducedContent {
  catalog: Record<string, unknown>;
  payloads: { reference: PayloadRef; content: string }[];
}

// Payloads first, the catalog last: a reader never meets a catalog whose
// content is not there yet.
export async function writeProduced(tx: RecordTx, produced: ProducedContent, collection = "files"): Promise<void> {
  for (const p of produced.payloads) await tx.writePayload(p.reference, p.content);
  await tx.put(collection, produced.catalog);
}

export function checkedId(id: unknown): string {
  if (typeof id !== "string" || id === "") throw new Error("record-store: a record's id is a non-empty text");
  return id;
}

// A record as every runtime stores it: its JSON form (what a read gives
// back), with its id (a new one when it has none) and without deletedAt.
export function storedForm(record: Record<string, unknown>, newId: () => string): StoredRecord {
  const { deletedAt: _deletedAt, ...data } = record;
  const id = checkedId(record.id ?? newId());
  // A record of plain texts, numbers, booleans and nulls alone (a payload's
  // row: its id and its content) shares nothing with the caller, and its
  // JSON copy would be the same record: it is copied as it is.
  const flat = { ...data, id };
  if (Object.values(flat).every((v) => v === null || typeof v !== "object") && isJsonPlain(flat)) return flat as StoredRecord;
  return JSON.parse(JSON.stringify(flat)) as StoredRecord;
}

// The stored form and its JSON text, for a runtime that keeps the text:
// the text is written once and the copy read back from it, instead of
// copying through a text and writing that copy's text again.
export function storedText(record: Record<string, unknown>, newId: () => string): { stored: StoredRecord; text: string } {
  const { deletedAt: _deletedAt, ...data } = record;
  const flat = { ...data, id: checkedId(record.id ?? newId()) };
  const text = JSON.stringify(flat);
  if (Object.values(flat).every((v) => v === null || typeof v !== "object") && isJsonPlain(flat)) return { stored: flat as StoredRecord, text };
  return { stored: JSON.parse(text) as StoredRecord, text };
}

// Whether a value already is what its JSON text reads back as: nulls,
// booleans, texts, finite numbers (not -0), dense arrays and plain objects
// of those, without toJSON. Such a value needs no JSON copy to be stored
// the same way by every runtime. Deep or cyclic values answer false and
// take the JSON copy, which refuses a cycle.
const PLAIN_DEPTH = 64;
export function isJsonPlain(value: unknown, depth = 0): boolean {
  if (value === null) return true;
  switch (typeof value) {
    case "string":
    case "boolean":
      return true;
    case "number":
      return Number.isFinite(value) && !Object.is(value, -0);
    case "object": {
      if (depth >= PLAIN_DEPTH) return false;
      if (Array.isArray(value)) {
        if (Object.getPrototypeOf(value) !== Array.prototype || Object.keys(value).length !== value.length) return false;
        for (const item of value) if (!isJsonPlain(item, depth + 1)) return false;
        return true;
      }
      const proto = Object.getPrototypeOf(value);
      if ((proto !== Object.prototype && proto !== null) || "toJSON" in value) return false;
      for (const key in value) if (!isJsonPlain((value as Record<string, unknown>)[key], depth + 1)) return false;
      return true;
    }
    default:
      return false;
  }
}

// A record restored exactly: its id must be given, deletedAt kept (a null
// one means not deleted). What it answers is written at once and not kept,
// so a plain record's fields are not copied.
export function restoredForm(record: StoredRecord): StoredRecord {
  checkedId(record.id);
  const plain = isJsonPlain(record);
  if (plain && !("deletedAt" in record)) return record;
  const { deletedAt, ...data } = (plain ? record : JSON.parse(JSON.stringify(record))) as StoredRecord;
  if (deletedAt === undefined || deletedAt === null) return data as StoredRecord;
  if (typeof deletedAt !== "string") throw new Error("record-store: deletedAt is an ISO time text");
  return { ...data, deletedAt } as StoredRecord;
}

export interface RecordStoreOptions {
  // Fetches a payload that is not on this device, for reads that ask to
  // hydrate. It runs between transactions, never inside one: a download
  // held inside the storage transaction would hold every other write of
  // the page behind it (and its own reads of the store would wait for it).
  fetchPayload?: (reference: PayloadRef) => Promise<string | undefined>;
}

// A read asked to hydrate a payload this device does not hold: the
// transaction ends without keeping anything, the payload is fetched and
// kept, and the work runs again.
class MissingPayload {
  constructor(readonly reference: PayloadRef) {}
}

// Each fetch keeps one more payload, so a work that reads n of them runs at
// most n + 1 times; the bound only stops a payload that is kept and then
// gone again from going round for ever.
const HYDRATE_ROUNDS = 64;

function recordTx(ops: RecordOperations, options: RecordStoreOptions, unavailable: ReadonlySet<string>, ask: (ref: PayloadRef) => never): RecordTx {
  return {
    ...readTx(ops),
    // A record read with its deletion (from all) goes back as it was.
    put: async (collection, record) => {
      if (record.deletedAt != null) await ops.restore(collection, record as StoredRecord);
      else await ops.put(collection, record);
    },
    putMany: async (collection, records) => {
      // Records read with their deletion go back as they were, one by one.
      const live = records.filter((r) => r.deletedAt == null);
      for (const r of records) if (r.deletedAt != null) await ops.restore(collection, r as StoredRecord);
      if (!ops.putMany) for (const r of live) await ops.put(collection, r);
      else if (live.length) await ops.putMany(collection, live);
    },
    async readPayload(reference, hydrate) {
      const kept = await ops.get(PAYLOADS_COLLECTION, reference.id);
      if (typeof kept?.content === "string") return kept.content;
      if (!hydrate || !options.fetchPayload || unavailable.has(reference.id)) return undefined;
      return ask(reference);
    },
    async writePayload(reference, content) {
      await ops.put(PAYLOADS_COLLECTION, payloadRow(reference, content));
    },
    dropPayload: (id) => ops.purge(PAYLOADS_COLLECTION, id),
  };
}

function readTx(ops: RecordOperations): ReadTx {
  return {
    all: (collection) => ops.query(collection, { includeDeleted: true }),
    get: async (collection, id) => (await ops.get(collection, id)) ?? undefined,
    getMany: (collection, ids) => ops.getMany(collection, ids),
    find: (collection, query) => ops.query(collection, query),
    count: (collection, query) => ops.count(collection, query),
    ...(ops.tally ? { tally: (collection: string, query: TallyQuery) => ops.tally!(collection, query) } : {}),
  };
}

const payloadRow = ({ id, byteLength, mediaType }: PayloadRef, content: string) => ({ id, byteLength, mediaType, content });

// The store areas' view of a generation's record adapter: every
// transaction is one transaction of the adapter, payload bodies included.
export function recordStoreOver(adapter: RecordAdapter, options: RecordStoreOptions = {}): RecordStore {
  return {
    read: (work) => work(readTx(adapter)),
    async transaction(work) {
      // Payloads the service does not have either: read as not here.
      const unavailable = new Set<string>();
      for (let round = 0; ; round++) {
        let missing: PayloadRef | null = null;
        const ask = (reference: PayloadRef): never => {
          missing = reference;
          throw new MissingPayload(reference);
        };
        try {
          return await adapter.tx(async (ops) => {
            const result = await work(recordTx(ops, options, unavailable, ask));
            // The work caught the signal and went on: what it wrote was
            // decided without the payload, so none of it is kept.
            if (missing) throw new MissingPayload(missing);
            return result;
          });
        } catch (e) {
          const wanted = e instanceof MissingPayload ? e.reference : (missing as PayloadRef | null);
          if (!wanted || round >= HYDRATE_ROUNDS) throw e;
          const fetched = await options.fetchPayload!(wanted);
          if (fetched === undefined) unavailable.add(wanted.id);
          else await adapter.tx(async (ops) => { await ops.put(PAYLOADS_COLLECTION, payloadRow(wanted, fetched)); });
        }
      }
    },
  };
}
