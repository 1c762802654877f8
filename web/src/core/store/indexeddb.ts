// The browser runtime's local databases: one IndexedDB database per
// account generation, named as the desktop's native database is.
//
// Layout. Each declared collection has an object store of its own (key
// path "id") holding one row per record, with deletedAt inside the stored
// object. Beside them one store, "~packs", holds packs: many records of one
// collection in one row ({key, collection, members, records}, the records
// as their JSON texts), written when one transaction writes many records of
// a collection at once (a bootstrap or pull page). IndexedDB here costs
// about the same per request whatever the row holds (some 80 µs in
// Chromium), so a page of 1,000 records costs a handful of requests instead
// of 1,000. The packs' "members" index ("<collection>/<id>" of each record,
// multiEntry) finds the pack holding a record; their "collection" index
// finds a collection's packs.
//
// The rules that keep both forms one store:
// - A record's own row always wins over a copy in a pack: a single write
//   (an edit, a deletion) is a row, and the pack's copy is left shadowed.
// - A pack is never changed under its key: dropping a record from it (a
//   purge, a newer pack holding the record) writes the rest under a new key
//   and deletes the old one, in the same transaction.
// - A record sits in at most one pack: a pack written for records that sit
//   in older packs drops them from those first; records that already have a
//   row are written as rows.
// - A purge deletes the row and drops the record from its pack, so it never
//   comes back from one.
// Every operation reads and writes rows and packs in one transaction, so two
// tabs on one database see the same store. A read of one record asks for
// its row and its pack at once; reads of many ids read the rows of their
// key range and the packs with a member in it; queries read the
// collection's rows and packs and are answered in memory with the same
// order and rules as the SQL adapter.
//
// Inside a transaction the records put or restored are held until the
// work's current run of code ends or the collection is read, and are then
// written together: as packs when there are at least `from` of them (and
// the page's IDBKeyRange is at hand), else as rows. A database written
// before packs existed gains the pack store by a version upgrade and reads
// as before.
import { DatabaseError, WRITE_OUTSIDE_TRANSACTION } from "../../platform/database/errors";
import { recordStoreName } from "../storage/keys";
import type { CollectionDefinition, LocalDatabases, OwnedDatabase, RecordAdapter, RecordOperations, RecordQuery, StoredRecord } from "./backend";
import { recordCollections } from "./declarations";
import { countMatches, evaluateQuery, validateRecordQuery } from "./query";
import { checkedId, restoredForm, storedForm } from "./records";

// Read over and over while a transaction's work awaits something that is
// not a request of the transaction, so the transaction is not committed
// under it; the requests the work asked for meanwhile are sent from its
// answer.
const KEEPALIVE_KEY = "__scaffold_transaction_keepalive__";
const KEEPALIVE_TURNS = 16;

const PACKS = "~packs";
const MEMBERS = "members";
const BY_COLLECTION = "collection";

// A pack's records are kept as their JSON texts (a stored record is what
// its JSON text reads back as): a read of one record decodes that record
// alone, and texts cost IndexedDB less to copy than objects.
interface Pack {
  key: string;
  collection: string;
  // "<collection>/<id>" of each record, in the order of records.
  members: string[];
  records: string[];
}

const idOf = (pack: Pack, i: number) => pack.members[i].slice(pack.collection.length + 1);

export interface Packing {
  // How many records of one collection one transaction writes before they
  // are kept as packs, and how many records one pack holds.
  from: number;
  size: number;
}

// Measured in Chromium (10,000 task records in transactions of 1,000, two
// cores at a load of 16-30): packs of 100, 200 and 250 wrote them in
// 430-820 ms against 2,000-2,900 ms as rows, and a read of one packed record
// took 2.1-3.6 ms against 0.9-1.3 ms for a row; packs of 1,000 read no
// faster. A page of fewer than 64 records gains little over its rows.
export const DEFAULT_PACKING: Packing = { from: 64, size: 200 };

const member = (collection: string, id: string) => `${collection}/${id}`;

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
  return !db.objectStoreNames.contains(PACKS) || collections.some((c) => !db.objectStoreNames.contains(c.collection));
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
  if (!db.objectStoreNames.contains(PACKS)) {
    const packs = db.createObjectStore(PACKS, { keyPath: "key" });
    packs.createIndex(MEMBERS, MEMBERS, { multiEntry: true });
    packs.createIndex(BY_COLLECTION, BY_COLLECTION);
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

const isInactive = (error: unknown) => (error as { name?: string } | null)?.name === "TransactionInactiveError";

// One IndexedDB transaction as the operations use it. IndexedDB commits a
// transaction as soon as none of its requests is pending, so while the work
// awaits something else (and only then) a keep-alive read is kept pending.
// A request can only be made while the transaction is active (in its first
// turn and in its requests' callbacks); one asked for after the work awaited
// something else waits for the next answer of the transaction, in order with
// those after it.
class Scope {
  private readonly waiting: { send: () => void; reject: (error: unknown) => void }[] = [];
  private settled = false;
  private pending = 0;
  private armed = false;

  constructor(readonly tx: IDBTransaction, private readonly keepAliveStore: string) {
    queueMicrotask(() => this.check());
  }

  store(name: string): IDBObjectStore {
    return this.tx.objectStore(name);
  }

  req<T>(make: () => IDBRequest<T>): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const send = () => {
        const r = make();
        this.pending++;
        r.onsuccess = () => {
          resolve(r.result);
          this.answered();
        };
        r.onerror = () => {
          reject(r.error ?? new Error("idb-adapter: request failed"));
          this.answered();
        };
      };
      this.waiting.push({ send, reject });
      this.drain();
    });
  }

  // Ends the keep-alive: the transaction commits once its last request is done.
  settle(): void {
    this.settled = true;
  }

  private answered(): void {
    this.pending--;
    this.drain();
    queueMicrotask(() => this.check());
  }

  private drain(): void {
    while (this.waiting.length > 0) {
      const next = this.waiting[0];
      try {
        next.send();
      } catch (error) {
        if (isInactive(error) && !this.settled) return;
        next.reject(error);
      }
      this.waiting.shift();
    }
  }

  // Run once the code awaiting an answer has had a few turns of the
  // microtask queue to ask for its next request (an await through a few
  // async calls takes several), and before the transaction stops being
  // active: a transaction with nothing pending then would commit.
  private readonly check = (turn = 0) => {
    if (this.settled || this.armed || this.pending > 0) return;
    if (turn < KEEPALIVE_TURNS) {
      queueMicrotask(() => this.check(turn + 1));
      return;
    }
    try {
      this.tx.objectStore(this.keepAliveStore).get(KEEPALIVE_KEY).onsuccess = this.keptAlive;
      this.armed = true;
    } catch {
      // The transaction ended already (aborted under the work): the work's
      // next request fails with that.
    }
  };

  private readonly keptAlive = () => {
    this.armed = false;
    this.drain();
    this.check(KEEPALIVE_TURNS);
  };
}

// Many ids at once (a page of synced records, say): when the key range
// they span holds few more records than asked for (the common case of a
// fresh copy, where it holds none), one read of the range answers them all
// instead of a request each; a range holding many others is read id by id.
const RANGE_READ_FROM = 32;

function span(ids: readonly string[]): [string, string] {
  let low = ids[0];
  let high = ids[0];
  for (const id of ids) {
    if (id < low) low = id;
    if (id > high) high = id;
  }
  return [low, high];
}

class Reader {
  constructor(readonly scope: Scope, readonly keyRange: typeof IDBKeyRange | undefined) {}

  private rows(c: string) {
    return this.scope.store(c);
  }
  private packs() {
    return this.scope.store(PACKS);
  }

  // The record: its row, else its copy in a pack. Both are asked for at
  // once, so a read of a packed record waits for one answer, not two in
  // turn.
  async one(c: string, id: string): Promise<StoredRecord | undefined> {
    const [row, pack] = await Promise.all([
      this.scope.req<StoredRecord | undefined>(() => this.rows(c).get(id)),
      this.scope.req<Pack | undefined>(() => this.packs().index(MEMBERS).get(member(c, id))),
    ]);
    if (row || !pack) return row;
    const i = pack.members.indexOf(member(c, id));
    return i < 0 ? undefined : (JSON.parse(pack.records[i]) as StoredRecord);
  }

  async many(c: string, ids: string[]): Promise<(StoredRecord | undefined)[]> {
    const found = await this.manyRows(c, ids);
    const missing = ids.filter((_, i) => found[i] === undefined);
    if (missing.length === 0) return found;
    const packed = await this.manyPacked(c, missing);
    return found.map((r, i) => r ?? packed.get(ids[i]));
  }

  private async manyRows(c: string, ids: string[]): Promise<(StoredRecord | undefined)[]> {
    const one = (id: string) => this.scope.req<StoredRecord | undefined>(() => this.rows(c).get(id));
    if (ids.length < RANGE_READ_FROM || !this.keyRange) return Promise.all(ids.map(one));
    const range = this.keyRange.bound(...span(ids));
    if ((await this.scope.req(() => this.rows(c).count(range))) > ids.length * 2) return Promise.all(ids.map(one));
    const byId = new Map((await this.scope.req<StoredRecord[]>(() => this.rows(c).getAll(range))).map((r) => [r.id, r]));
    return ids.map((id) => byId.get(id));
  }

  // The pack copies of the ids: found one by one, or, for many, by the
  // packs that hold a member in their span, read once each.
  private async manyPacked(c: string, ids: string[]): Promise<Map<string, StoredRecord>> {
    const out = new Map<string, StoredRecord>();
    const wanted = new Set(ids);
    const take = (pack: Pack | undefined) => {
      if (!pack) return;
      for (let i = 0; i < pack.members.length; i++) {
        const id = idOf(pack, i);
        if (wanted.has(id) && !out.has(id)) out.set(id, JSON.parse(pack.records[i]) as StoredRecord);
      }
    };
    if (ids.length >= RANGE_READ_FROM && this.keyRange) {
      const [low, high] = span(ids);
      const range = this.keyRange.bound(member(c, low), member(c, high));
      const keys = [...new Set(await this.scope.req(() => this.packs().index(MEMBERS).getAllKeys(range)))];
      if (keys.length <= ids.length) {
        for (const pack of await Promise.all(keys.map((k) => this.scope.req<Pack | undefined>(() => this.packs().get(k))))) take(pack);
        return out;
      }
    }
    const packs = await Promise.all(ids.map((id) => this.scope.req<Pack | undefined>(() => this.packs().index(MEMBERS).get(member(c, id)))));
    for (const pack of packs) take(pack);
    return out;
  }

  // Every record of the collection, deleted ones included: its rows, and the
  // pack copies of records without one.
  async all(c: string): Promise<StoredRecord[]> {
    const [rows, packs] = await Promise.all([
      this.scope.req<StoredRecord[]>(() => this.rows(c).getAll()),
      this.scope.req<Pack[]>(() => this.packs().index(BY_COLLECTION).getAll(c)),
    ]);
    if (packs.length === 0) return rows;
    const own = new Set(rows.map((r) => r.id));
    for (const pack of packs) {
      for (let i = 0; i < pack.members.length; i++) if (!own.has(idOf(pack, i))) rows.push(JSON.parse(pack.records[i]) as StoredRecord);
    }
    return rows;
  }
}

// Every tab writes packs of its own: a key that another could hand out too
// would overwrite that tab's pack.
const packKey = (collection: string) => `${collection}/${crypto.randomUUID()}`;

// The writes on one transaction's packs.
class Writer extends Reader {
  constructor(scope: Scope, keyRange: typeof IDBKeyRange | undefined, private readonly packing: Packing) {
    super(scope, keyRange);
  }

  private packStore() {
    return this.scope.store(PACKS);
  }

  putPack(c: string, members: string[], records: string[]): Promise<unknown> {
    const pack: Pack = { key: packKey(c), collection: c, members, records };
    return this.scope.req(() => this.packStore().put(pack));
  }

  // The pack written again without the given records, under a new key.
  dropFrom(pack: Pack, ids: ReadonlySet<string>): Promise<unknown> {
    const kept = pack.members.map((_, i) => i).filter((i) => !ids.has(idOf(pack, i)));
    if (kept.length === pack.members.length) return Promise.resolve();
    const writes: Promise<unknown>[] = [this.scope.req(() => this.packStore().delete(pack.key))];
    if (kept.length > 0) writes.push(this.putPack(pack.collection, kept.map((i) => pack.members[i]), kept.map((i) => pack.records[i])));
    return Promise.all(writes);
  }

  // Removes the record: its row and its copy in any pack.
  async purge(c: string, id: string): Promise<void> {
    const [, keys] = await Promise.all([
      this.scope.req(() => this.scope.store(c).delete(id)),
      this.scope.req(() => this.packStore().index(MEMBERS).getAllKeys(member(c, id))),
    ]);
    const packs = await Promise.all(keys.map((k) => this.scope.req<Pack | undefined>(() => this.packStore().get(k))));
    await Promise.all(packs.map((p) => (p ? this.dropFrom(p, new Set([id])) : undefined)));
  }

  // Writes the held records of one collection: as rows when they are few,
  // else those without a row as packs (dropped first from older packs that
  // hold them) and the rest as rows.
  async write(c: string, records: StoredRecord[]): Promise<void> {
    const rows = (list: StoredRecord[]) => Promise.all(list.map((r) => this.scope.req(() => this.scope.store(c).put(r))));
    if (records.length < this.packing.from || !this.keyRange) {
      await rows(records);
      return;
    }
    records.sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
    const low = records[0].id;
    const high = records[records.length - 1].id;
    const [rowKeys, packKeys] = await Promise.all([
      this.scope.req(() => this.scope.store(c).getAllKeys(this.keyRange!.bound(low, high))),
      this.scope.req(() => this.packStore().index(MEMBERS).getAllKeys(this.keyRange!.bound(member(c, low), member(c, high)))),
    ]);
    const withRow = new Set(rowKeys as string[]);
    const fresh = records.filter((r) => !withRow.has(r.id));
    if (fresh.length < this.packing.from) {
      await rows(records);
      return;
    }
    const freshIds = new Set(fresh.map((r) => r.id));
    const older = await Promise.all([...new Set(packKeys)].map((k) => this.scope.req<Pack | undefined>(() => this.packStore().get(k))));
    const writes: Promise<unknown>[] = older.map((p) => (p ? this.dropFrom(p, freshIds) : Promise.resolve()));
    writes.push(rows(records.filter((r) => withRow.has(r.id))));
    for (let i = 0; i < fresh.length; i += this.packing.size) {
      const part = fresh.slice(i, i + this.packing.size);
      writes.push(this.putPack(c, part.map((r) => member(c, r.id)), part.map((r) => JSON.stringify(r))));
    }
    await Promise.all(writes);
  }
}

// The records a transaction's work put or restored, held by collection
// until the work's current run of code has ended (the writes a loop sends
// without awaiting each make one batch) or the collection is read first. A
// write answers once its batch is written, as a request of its own would;
// a record is read when its batch is sent, so the caller leaves it as it is
// until the write answered. A collection's batches go out one after
// another, so what was asked first is written first.
interface Batch {
  records: Map<string, StoredRecord>;
  done: Promise<void>;
  settle(outcome: Promise<void>): void;
}

class Held {
  private readonly held = new Map<string, Batch>();
  private readonly writing = new Map<string, Promise<void>>();

  constructor(private readonly writer: Writer) {}

  hold(c: string, record: StoredRecord): Promise<void> {
    let batch = this.held.get(c);
    if (!batch) {
      let settle!: (outcome: Promise<void>) => void;
      const done = new Promise<void>((resolve) => (settle = resolve));
      batch = { records: new Map(), done, settle };
      this.held.set(c, batch);
      queueMicrotask(() => void this.written(c));
    }
    batch.records.delete(record.id);
    batch.records.set(record.id, record);
    return batch.done;
  }

  // Settles once every record held for the collection so far is written.
  written(c: string): Promise<void> | undefined {
    const batch = this.held.get(c);
    if (!batch) return this.writing.get(c);
    this.held.delete(c);
    const before = this.writing.get(c);
    const records = [...batch.records.values()];
    const done = before ? before.then(() => this.writer.write(c, records)) : this.writer.write(c, records);
    batch.settle(done);
    // Its failure fails the transaction; a read waiting for it fails too.
    done.catch(() => undefined);
    this.writing.set(c, done);
    return done;
  }

  async all(): Promise<void> {
    while (this.held.size > 0) await Promise.all([...this.held.keys()].map((c) => this.written(c)));
    await Promise.all(this.writing.values());
  }
}

type Run = <T>(collection: string, mode: IDBTransactionMode, work: (writer: Writer, held: Held | null, collection: string) => Promise<T>) => Promise<T>;

function operations(run: Run, now: () => string, newId: () => string): RecordOperations {
  const live = (r: StoredRecord | undefined) => (r && r.deletedAt == null ? r : null);
  // A write of one record: held inside a transaction, a row of its own
  // outside one.
  const write = async (writer: Writer, held: Held | null, c: string, record: StoredRecord) => {
    if (held) await held.hold(c, record);
    else await writer.scope.req(() => writer.scope.store(c).put(record));
  };
  return {
    async get(c, id) {
      const wanted = checkedId(id);
      return run(c, "readonly", async (r, held) => {
        await held?.written(c);
        return live(await r.one(c, wanted));
      });
    },
    async getMany(c, ids) {
      if (ids.length === 0) return [];
      const unique = [...new Set(ids.map(checkedId))];
      const found = await run(c, "readonly", async (r, held) => {
        await held?.written(c);
        return r.many(c, unique);
      });
      return found.map(live).filter((r): r is StoredRecord => r !== null);
    },
    async query(c, query: RecordQuery = {}) {
      validateRecordQuery(query);
      const all = await run(c, "readonly", async (r, held) => {
        await held?.written(c);
        return r.all(c);
      });
      const cursor = query.after === undefined ? null : all.find((r) => r.id === query.after);
      return evaluateQuery(all, query, { cursor });
    },
    async count(c, query: RecordQuery = {}) {
      validateRecordQuery(query);
      const all = await run(c, "readonly", async (r, held) => {
        await held?.written(c);
        return r.all(c);
      });
      return countMatches(all, query);
    },
    async put(c, record) {
      const stored = storedForm(record, newId);
      await run(c, "readwrite", (w, held) => write(w, held, c, stored));
      return stored;
    },
    async putMany(c, records) {
      const stored = records.map((r) => storedForm(r, newId));
      await run(c, "readwrite", async (w, held) => {
        for (const r of stored) await write(w, held, c, r);
      });
      return stored;
    },
    async delete(c, id) {
      const wanted = checkedId(id);
      await run(c, "readwrite", async (w, held) => {
        await held?.written(c);
        const current = await w.one(c, wanted);
        if (current && current.deletedAt == null) await write(w, held, c, { ...current, deletedAt: now() });
      });
    },
    async purge(c, id) {
      const wanted = checkedId(id);
      await run(c, "readwrite", async (w, held) => {
        await held?.written(c);
        await w.purge(c, wanted);
      });
    },
    async restore(c, record) {
      const exact = restoredForm(record);
      await run(c, "readwrite", (w, held) => write(w, held, c, exact));
    },
  };
}

// One transaction over the given stores: committed when the work settles
// well, aborted (nothing of it kept) when it fails.
async function transact<T>(db: IDBDatabase, stores: string[], mode: IDBTransactionMode, work: (scope: Scope) => Promise<T>): Promise<T> {
  const tx = db.transaction(stores, mode);
  const finished = new Promise<void>((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onabort = () => reject(tx.error ?? new Error("idb-adapter: transaction aborted"));
  });
  const scope = new Scope(tx, stores[0]);
  try {
    const result = await work(scope);
    scope.settle();
    await finished;
    return result;
  } catch (error) {
    scope.settle();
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
  // default); without one, many ids are read one by one and no packs are
  // written (those already there are read).
  keyRange?: typeof IDBKeyRange;
  packing?: Packing;
}

export function indexedDbDatabases(options: IndexedDbOptions = {}): LocalDatabases {
  const factory = () => options.factory?.() ?? globalThis.indexedDB ?? fail("IndexedDB is not available in this page");
  // The collections are those of the areas installed by the first open
  // (the page's own databases are made before the areas are installed).
  const collectionsNow = () => {
    const collections = options.collections ?? recordCollections();
    const known = new Set(collections.map((c) => c.collection));
    // A pack's members are "<collection>/<id>": the key ranges of one
    // collection's members hold no other collection's only while no name
    // holds a "/".
    for (const c of known) if (c.includes("/") || c === PACKS) fail(`'${c}' cannot name a collection`);
    return { collections, known };
  };
  const now = options.now ?? (() => new Date().toISOString());
  const newId = options.newId ?? (() => crypto.randomUUID());
  const keyRange = options.keyRange ?? (globalThis as { IDBKeyRange?: typeof IDBKeyRange }).IDBKeyRange;
  const packing = options.packing ?? DEFAULT_PACKING;
  if (!(packing.from >= 1 && packing.size >= 1)) fail("packs hold at least one record");
  if (options.collections) collectionsNow();

  return {
    async open(accountId, generation): Promise<OwnedDatabase> {
      const databaseName = recordStoreName(accountId, generation);
      const { collections, known } = collectionsNow();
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
        return transact(db, [storeFor(c), PACKS], mode, (scope) => work(new Writer(scope, keyRange, packing), null, c));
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
        ...operations(unbound, now, newId),
        tx: async (work) => {
          if (closed) fail(`${databaseName} is closed`);
          transactions++;
          try {
            return await transact(db, [...known, PACKS], "readwrite", async (scope) => {
              const writer = new Writer(scope, keyRange, packing);
              const held = new Held(writer);
              const bound: Run = async (c, _mode, w) => w(writer, held, storeFor(c));
              const result = await work(operations(bound, now, newId));
              await held.all();
              return result;
            });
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
