// The browser runtime's local databases: one IndexedDB database per
// account generation, named as the desktop's native database is, with one
// object store per declared collection (key path "id"). Records keep their
// deletedAt inside the stored object; queries read the collection and are
// answered in memory with the same order and rules as the SQL adapter.
import { DatabaseError, WRITE_OUTSIDE_TRANSACTION } from "../../platform/database/errors";
import { recordStoreName } from "../storage/names";
import type { CollectionDefinition, LocalDatabases, OwnedDatabase, RecordAdapter, RecordOperations, RecordQuery, StoredRecord } from "./backend";
import { RECORD_COLLECTIONS } from "./declarations";
import { evaluateQuery, validateRecordQuery } from "./query";
import { checkedId, restoredForm, storedForm } from "./records";

// Read over and over while a transaction's work awaits something that is
// not a request of the transaction, so the transaction is not committed
// under it.
const KEEPALIVE_KEY = "__scaffold_transaction_keepalive__";

function fail(message: string): never {
  throw new Error(`idb-adapter: ${message}`);
}

function request<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error ?? new Error("idb-adapter: request failed"));
  });
}

function lacksStores(db: IDBDatabase, collections: readonly CollectionDefinition[]): boolean {
  return collections.some((c) => !db.objectStoreNames.contains(c.collection));
}

function indexedFields(definition: CollectionDefinition): string[] {
  return Object.entries(definition.fields ?? {}).filter(([, f]) => f.indexed || f.sorted).map(([name]) => name);
}

// Creates what the declarations name and the database lacks.
function upgrade(db: IDBDatabase, tx: IDBTransaction, collections: readonly CollectionDefinition[]): void {
  for (const definition of collections) {
    const store = db.objectStoreNames.contains(definition.collection)
      ? tx.objectStore(definition.collection)
      : db.createObjectStore(definition.collection, { keyPath: "id" });
    for (const field of indexedFields(definition)) if (!store.indexNames.contains(field)) store.createIndex(field, field);
  }
}

function lacksIndexes(db: IDBDatabase, collections: readonly CollectionDefinition[]): boolean {
  const withIndexes = collections.filter((c) => indexedFields(c).length > 0 && db.objectStoreNames.contains(c.collection));
  if (withIndexes.length === 0) return false;
  const tx = db.transaction(withIndexes.map((c) => c.collection), "readonly");
  return withIndexes.some((c) => indexedFields(c).some((f) => !tx.objectStore(c.collection).indexNames.contains(f)));
}

function openAt(factory: IDBFactory, name: string, version: number | undefined, collections: readonly CollectionDefinition[]) {
  return new Promise<IDBDatabase>((resolve, reject) => {
    const req = version === undefined ? factory.open(name) : factory.open(name, version);
    req.onupgradeneeded = () => upgrade(req.result, req.transaction!, collections);
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error ?? new Error("idb-adapter: open failed"));
    req.onblocked = () => undefined; // waits for the other connections, which close on versionchange
  });
}

// Opens the database at its current version and, when a collection or an
// index is missing, once more at the next version to add them. Another tab
// may upgrade in between, so the check repeats a few times.
async function openDatabase(factory: IDBFactory, name: string, collections: readonly CollectionDefinition[]): Promise<IDBDatabase> {
  let db = await openAt(factory, name, undefined, collections);
  for (let attempt = 0; lacksStores(db, collections) || lacksIndexes(db, collections); attempt++) {
    if (attempt === 3) {
      db.close();
      fail(`could not add the collections of ${name}`);
    }
    const next = db.version + 1;
    db.close();
    db = await openAt(factory, name, next, collections);
  }
  return db;
}

// Many ids at once (a page of synced records, say): when the key range
// they span holds few more records than asked for (the common case of a
// fresh copy, where it holds none), one read of the range answers them all
// instead of a request each; a range holding many others is read id by id.
const RANGE_READ_FROM = 32;
async function readMany(s: IDBObjectStore, ids: string[], keyRange: typeof IDBKeyRange | undefined): Promise<(StoredRecord | undefined)[]> {
  const one = (id: string) => request<StoredRecord | undefined>(s.get(id));
  if (ids.length < RANGE_READ_FROM || !keyRange) return Promise.all(ids.map(one));
  let low = ids[0];
  let high = ids[0];
  for (const id of ids) {
    if (id < low) low = id;
    if (id > high) high = id;
  }
  const range = keyRange.bound(low, high);
  if ((await request(s.count(range))) > ids.length * 2) return Promise.all(ids.map(one));
  const byId = new Map((await request<StoredRecord[]>(s.getAll(range))).map((r) => [r.id, r]));
  return ids.map((id) => byId.get(id));
}

type Run = <T>(collection: string, mode: IDBTransactionMode, work: (store: IDBObjectStore) => Promise<T>) => Promise<T>;

function operations(run: Run, now: () => string, newId: () => string, keyRange?: typeof IDBKeyRange): RecordOperations {
  const live = (r: StoredRecord | undefined) => (r && r.deletedAt == null ? r : null);
  const read = (s: IDBObjectStore, id: string) => request<StoredRecord | undefined>(s.get(checkedId(id)));
  return {
    get: async (c, id) => live(await run(c, "readonly", (s) => read(s, id))),
    async getMany(c, ids) {
      if (ids.length === 0) return [];
      const unique = [...new Set(ids.map(checkedId))];
      const found = await run(c, "readonly", (s) => readMany(s, unique, keyRange));
      return found.map(live).filter((r): r is StoredRecord => r !== null);
    },
    async query(c, query: RecordQuery = {}) {
      validateRecordQuery(query);
      const all = await run(c, "readonly", (s) => request<StoredRecord[]>(s.getAll()));
      const cursor = query.after === undefined ? null : all.find((r) => r.id === query.after);
      return evaluateQuery(all, query, { cursor });
    },
    async put(c, record) {
      const stored = storedForm(record, newId);
      await run(c, "readwrite", (s) => request(s.put(stored)));
      return stored;
    },
    async delete(c, id) {
      await run(c, "readwrite", async (s) => {
        const current = await read(s, id);
        if (current && current.deletedAt == null) await request(s.put({ ...current, deletedAt: now() }));
      });
    },
    async purge(c, id) {
      await run(c, "readwrite", (s) => request(s.delete(checkedId(id))));
    },
    async restore(c, record) {
      const exact = restoredForm(record);
      await run(c, "readwrite", (s) => request(s.put(exact)));
    },
  };
}

// One transaction over the given stores: committed when the work settles
// well, aborted (nothing of it kept) when it fails.
async function transact<T>(db: IDBDatabase, stores: string[], mode: IDBTransactionMode, work: (tx: IDBTransaction) => Promise<T>): Promise<T> {
  const tx = db.transaction(stores, mode);
  const finished = new Promise<void>((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onabort = () => reject(tx.error ?? new Error("idb-adapter: transaction aborted"));
  });
  let settled = false;
  const keepAlive = () => {
    if (settled) return;
    tx.objectStore(stores[0]).get(KEEPALIVE_KEY).onsuccess = keepAlive;
  };
  keepAlive();
  try {
    const result = await work(tx);
    settled = true;
    await finished;
    return result;
  } catch (error) {
    settled = true;
    finished.catch(() => undefined);
    try {
      tx.abort();
    } catch {
      // already aborted by the failed request
    }
    throw error;
  }
}

export interface IndexedDbOptions {
  factory?: () => IDBFactory | undefined;
  collections?: readonly CollectionDefinition[];
  now?: () => string;
  newId?: () => string;
  // The key ranges of the factory's own kind (the page's IDBKeyRange by
  // default); without one, many ids are read one by one.
  keyRange?: typeof IDBKeyRange;
}

export function indexedDbDatabases(options: IndexedDbOptions = {}): LocalDatabases {
  const factory = () => options.factory?.() ?? globalThis.indexedDB ?? fail("IndexedDB is not available in this page");
  const collections = options.collections ?? RECORD_COLLECTIONS;
  const known = new Set(collections.map((c) => c.collection));
  const now = options.now ?? (() => new Date().toISOString());
  const newId = options.newId ?? (() => crypto.randomUUID());
  const keyRange = options.keyRange ?? (globalThis as { IDBKeyRange?: typeof IDBKeyRange }).IDBKeyRange;

  return {
    async open(accountId, generation): Promise<OwnedDatabase> {
      const databaseName = recordStoreName(accountId, generation);
      const db = await openDatabase(factory(), databaseName, collections);
      let closed = false;
      // Erased or upgraded from another tab (or this one): this handle ends.
      db.onversionchange = () => {
        closed = true;
        db.close();
      };
      const storeFor = (c: string) => {
        if (closed) fail(`${databaseName} is closed`);
        if (!known.has(c)) fail(`unknown collection '${c}'`);
        return c;
      };
      // As on the desktop, a write beside a running transaction is refused:
      // if the transaction's own work sent it, it would wait for that
      // transaction forever.
      let transactions = 0;
      const unbound: Run = async (c, mode, work) => {
        if (mode === "readwrite" && transactions > 0) {
          throw new DatabaseError(WRITE_OUTSIDE_TRANSACTION, `${WRITE_OUTSIDE_TRANSACTION}: a write on ${databaseName} was sent while `
            + "a transaction runs; inside a transaction write through the operations it hands its work, elsewhere in a transaction of your own");
        }
        return transact(db, [storeFor(c)], mode, (tx) => work(tx.objectStore(c)));
      };
      const close = async () => {
        closed = true;
        db.close();
      };
      const adapter: RecordAdapter = {
        name: `browser:${databaseName}`,
        capabilities: new Set(),
        init: async () => undefined,
        validateQuery: (_c, query) => validateRecordQuery(query),
        ...operations(unbound, now, newId, keyRange),
        tx: async (work) => {
          if (closed) fail(`${databaseName} is closed`);
          transactions++;
          try {
            return await transact(db, [...known], "readwrite", (tx) =>
              work(operations(async (c, _mode, w) => w(tx.objectStore(storeFor(c))), now, newId, keyRange)));
          } finally {
            transactions--;
          }
        },
        close,
      };
      return { databaseName, adapter, close };
    },
    async erase(accountId, generation) {
      const req = factory().deleteDatabase(recordStoreName(accountId, generation));
      await request(req);
    },
  };
}

export const browserDatabases: LocalDatabases = indexedDbDatabases();
