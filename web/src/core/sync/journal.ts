// The generation's record adapter as sync sees it. Every local write to a
// synced collection goes through here: in the same storage transaction as
// the record it bumps this writer's counter in the record's version, stamps
// the fields it changed and queues the record in the outbox, so a crash never
// keeps a change without its outbox entry (or the other way round), and two
// windows sharing one writer id never hand out the same counter. Remote
// changes are merged and written with the collection's cursor in one
// transaction too, so a crash between the two cannot skip facts.
//
// Where the sync state is kept: a live record carries its own in its row
// (under ROW_META_FIELD, never shown to readers), so a record costs one row
// to write and read. A deleted record's state, and a purged one's with its
// last fields, is a row of its own in SYNC_RECORDS_COLLECTION, as every
// record's was in stores written before; such a row is read where the
// record's own has none, and goes once the record is written live again.
import type { RecordAdapter, RecordOperations, StoredRecord, TallyQuery } from "../store/backend";
import {
  SYNC_OUTBOX_COLLECTION, SYNC_RECORDS_COLLECTION, SYNC_STATE_COLLECTION, syncedCollections, syncedDefinition,
} from "../store/declarations";
import {
  ROW_META_FIELD, applyLocalWrite, covers, dataOf, emptyMeta, isDeleted, mergeStates, mergeVersions, parseMeta, storedRecordOf,
  type Convergence, type RecordState, type SyncMeta, type Version,
} from "./merge";
import { isJsonPlain } from "../store/records";
import { payloadIndexKey, payloadRefsOf } from "./refs";

// The key of the sync state inside a pushed or pulled record.
export const META_FIELD = "_sync";

export interface AuthoredChangeShape {
  collection: string;
  id: string;
  kind: "put" | "delete";
  version: Version;
  record?: Record<string, unknown>;
}

interface MetaRow {
  id: string;
  collection: string;
  recordId: string;
  meta: SyncMeta;
  deleted: boolean;
  // The fields of a purged record, which still travel with its deletion.
  purged?: Record<string, unknown>;
}

export interface OutboxEntry {
  id: string;
  collection: string;
  recordId: string;
  version: Version;
  // Order of queueing, for pushing oldest first.
  order: number;
}

export interface CollectionState {
  id: string;
  cursor: number;
  observedHead: number;
  policyToken?: string;
  bootstrapped: boolean;
}

export interface ApplyOutcome {
  // Changes merged into the local copy.
  applied: number;
  // Changes this copy already held: this device's own pushes coming back,
  // or facts seen before a crash.
  known: number;
}

export const metaKey = (collection: string, id: string) => `${collection}/${id}`;

export const isSynced = (collection: string) => syncedDefinition(collection) !== undefined;
export function convergenceOf(collection: string): Convergence {
  const d = syncedDefinition(collection);
  if (!d) throw new Error("v2_runtime_model_not_enabled");
  return d.convergence;
}

export interface JournalOptions {
  writerId: string;
  now?: () => string;
}

async function readRecord(ops: RecordOperations, collection: string, id: string, row: MetaRow | null): Promise<StoredRecord | null> {
  if (!row?.deleted) return ops.get(collection, id);
  const found = await ops.query(collection, { where: { id }, includeDeleted: true, limit: 1 });
  return found[0] ?? null;
}

async function readMeta(ops: RecordOperations, collection: string, id: string): Promise<MetaRow | null> {
  return (await ops.get(SYNC_RECORDS_COLLECTION, metaKey(collection, id))) as MetaRow | null;
}

// The sync state a stored record carries in its own row, if any.
function rowMetaOf(record: StoredRecord | null | undefined): SyncMeta | undefined {
  return (record?.[ROW_META_FIELD] as SyncMeta | undefined) ?? undefined;
}

// A record as its readers see it: without the sync state of its row. The
// adapters hand out fresh objects, and the state is the row's last key,
// which V8 removes cheaply.
function shown<T extends StoredRecord | null>(record: T): T {
  if (record && ROW_META_FIELD in record) delete record[ROW_META_FIELD];
  return record;
}

interface Found {
  state: RecordState | null;
  // The record's row in SYNC_RECORDS_COLLECTION, when it has one.
  row: MetaRow | null;
  // Whether sync has tracked the record (its state is in either place).
  tracked: boolean;
}

function foundOf(id: string, live: StoredRecord | null, row: MetaRow | null, record: StoredRecord | null): Found {
  const inRow = rowMetaOf(live);
  if (inRow) return { state: { id, data: dataOf(live!), meta: inRow }, row, tracked: true };
  if (!row && !record) return { state: null, row, tracked: false };
  const data = record ? dataOf(record) : (row?.purged ?? {});
  return { state: { id, data, meta: row?.meta ?? emptyMeta() }, row, tracked: row !== null };
}

type Get = RecordOperations["get"];

async function stateOf(ops: RecordOperations, collection: string, id: string, get: Get = ops.get,
  meta: (id: string) => Promise<MetaRow | null> = (id) => readMeta(ops, collection, id)): Promise<Found> {
  const live = await get(collection, id);
  if (rowMetaOf(live)) return foundOf(id, live, null, null);
  const row = await meta(id);
  const record = row?.deleted ? await readRecord(ops, collection, id, row) : live;
  return foundOf(id, live, row, record);
}

// The sync state of a record that is deleted or purged, as a row of its own.
async function writeMeta(ops: RecordOperations, collection: string, state: RecordState, purged?: Record<string, unknown>) {
  const row: MetaRow = {
    id: metaKey(collection, state.id), collection, recordId: state.id, meta: state.meta,
    deleted: isDeleted(state.meta, convergenceOf(collection)),
  };
  if (purged) row.purged = purged;
  await ops.put(SYNC_RECORDS_COLLECTION, row as unknown as StoredRecord);
}

const FILES = "files";
// Where the bodies a pull left to merge are kept, per collection.
export const CONFLICTS_KEY = (collection: string) => `~conflicts/${collection}`;
const refId = (v: unknown) => (v && typeof v === "object" && typeof (v as { id?: unknown }).id === "string" ? (v as { id: string }).id : null);
const syncBaseId = (data: Record<string, unknown>) => refId((data.syncBase as { bodyRef?: unknown } | undefined)?.bodyRef);

// A file's sync base: the body its first unsent edit started from, which a
// later merge with another copy's edit takes as the base of both. It moves
// when the body changes while nothing of the file waits to be pushed, and
// stays through further edits before the push.
async function withSyncBase<T extends Record<string, unknown>>(ops: RecordOperations, record: T, get: Get): Promise<T> {
  if (typeof record.id !== "string") return record;
  const previous = await get(FILES, record.id);
  const before = refId(previous?.bodyRef);
  if (!previous || !before || before === refId(record.bodyRef)) return record;
  if (await ops.get(SYNC_OUTBOX_COLLECTION, metaKey(FILES, record.id))) return record;
  return { ...record, syncBase: { bodyRef: previous.bodyRef, updatedAt: previous.updatedAt ?? null } };
}

// A body that lost where two copies changed a file's body apart: kept here
// until it is merged into the file.
export interface LostBody {
  bodyRef: { id: string; byteLength: number; mediaType: string };
  syncBase: unknown;
}
export interface PendingConflicts {
  id: string;
  files: Record<string, LostBody[]>;
}

// Two copies changed the body apart when neither knew the other's change
// and neither body grew from the other.
function bodiesApart(local: RecordState, remote: RecordState): boolean {
  const l = refId(local.data.bodyRef);
  const r = refId(remote.data.bodyRef);
  if (!l || !r || l === r) return false;
  if (covers(remote.meta.version, local.meta.version)) return false;
  return syncBaseId(local.data) !== r && syncBaseId(remote.data) !== l;
}

// A record's fields as they will be stored (its JSON form), which the
// version stamps are worked out on. A record of JSON values alone already
// is that form, so an import's thousands of new events are not each
// copied through a text only to be written as one right after.
function jsonForm(record: Record<string, unknown>): Record<string, unknown> {
  return isJsonPlain(record) ? record : (JSON.parse(JSON.stringify(record)) as Record<string, unknown>);
}

// A live record as written with its sync state in its row.
function withRowMeta(record: Record<string, unknown>, meta: SyncMeta): StoredRecord {
  return { ...record, [ROW_META_FIELD]: meta } as unknown as StoredRecord;
}

// The outbox's order counter as one transaction hands it out: read once,
// then counted on in memory (nothing else in the transaction writes it) and
// written with each step, so a transaction of many writes reads it once.
function outboxOrder(ops: RecordOperations) {
  let last: number | null = null;
  return async (count = 1): Promise<number> => {
    if (last === null) {
      const counter = await ops.get(SYNC_STATE_COLLECTION, "~outbox");
      last = typeof counter?.next === "number" ? counter.next : 0;
    }
    const first = last + 1;
    last += count;
    await ops.put(SYNC_STATE_COLLECTION, { id: "~outbox", next: last });
    return first;
  };
}

const outboxEntry = (collection: string, state: RecordState, order: number): OutboxEntry => ({
  id: metaKey(collection, state.id), collection, recordId: state.id, version: state.meta.version, order,
});

// Reads of synced collections as their readers see them.
function shownReads(ops: RecordOperations): Pick<RecordOperations, "get" | "getMany" | "query" | "count" | "tally"> {
  return {
    // Counts read no record, so they show none.
    ...(ops.tally ? { tally: (c: string, q: TallyQuery) => ops.tally!(c, q) } : {}),
    get: async (c, id) => (isSynced(c) ? shown(await ops.get(c, id)) : ops.get(c, id)),
    getMany: async (c, ids) => (isSynced(c) ? (await ops.getMany(c, ids)).map(shown) : ops.getMany(c, ids)),
    query: async (c, q) => (isSynced(c) ? (await ops.query(c, q)).map(shown) : ops.query(c, q)),
    count: (c, q) => ops.count(c, q),
  };
}

// The tracked form of a transaction's operations: reads as they are, writes
// to synced collections with their version, stamps and outbox entry.
function trackedOps(ops: RecordOperations, options: Required<JournalOptions>, written: Set<string>): RecordOperations {
  const conv = convergenceOf;
  // The synced rows this transaction read, as stored (their sync state
  // included), until it writes them: a save reads the record it changes, and
  // the write's own bookkeeping then needs that same row, so it is not read
  // again. Each reader gets a copy of its own, since a reader's record loses
  // the state (shown) and may be changed. A read that a write of the record
  // overtook is not kept.
  const seen = new Map<string, StoredRecord | null>();
  const writes = new Map<string, number>();
  const read: Get = async (c, id) => {
    if (!isSynced(c)) return ops.get(c, id);
    const key = metaKey(c, id);
    const kept = seen.get(key);
    if (kept !== undefined) return kept && { ...kept };
    const at = writes.get(key) ?? 0;
    const record = await ops.get(c, id);
    if ((writes.get(key) ?? 0) === at) seen.set(key, record && { ...record });
    return record;
  };
  const wrote = (c: string, id: string | undefined) => {
    if (id === undefined) return;
    const key = metaKey(c, id);
    seen.delete(key);
    writes.set(key, (writes.get(key) ?? 0) + 1);
  };
  // Reads the copy before the write, runs the write, and records the change
  // with its outbox entry; compute answers null for a write that changes
  // nothing sync needs to know. store writes the record; for a record that
  // stays live it is handed the sync state to keep in the record's row.
  const order = outboxOrder(ops);
  const enqueue = async (collection: string, state: RecordState) =>
    ops.put(SYNC_OUTBOX_COLLECTION, outboxEntry(collection, state, await order()) as unknown as StoredRecord);
  const track = async (collection: string, id: string | undefined,
    compute: (state: RecordState | null, id: string) => RecordState | null,
    store: (next: RecordState | null, rowMeta: SyncMeta | undefined) => Promise<string>, purged = false) => {
    const found = typeof id === "string" && id !== "" ? await stateOf(ops, collection, id, read) : null;
    const planned = id ? compute(found?.state ?? null, id) : null;
    const liveMeta = (s: RecordState | null) => (s && !purged && !isDeleted(s.meta, conv(collection)) ? s.meta : undefined);
    wrote(collection, id);
    const finalId = await store(planned, liveMeta(planned));
    wrote(collection, finalId);
    let next = planned;
    if (!next && !id) {
      // A record given no id learns it from the store: its state follows.
      next = compute(null, finalId);
      const meta = liveMeta(next);
      if (next && meta) await ops.restore(collection, withRowMeta(storedRecordOf(next, conv(collection)), meta));
    }
    if (!next) return;
    if (liveMeta(next)) {
      if (found?.row) await ops.purge(SYNC_RECORDS_COLLECTION, found.row.id);
    } else {
      await writeMeta(ops, collection, next, purged ? next.data : undefined);
    }
    await enqueue(collection, next);
    written.add(collection);
  };
  const putOne = async (collection: string, record: Partial<StoredRecord> & Record<string, unknown>): Promise<StoredRecord> => {
    if (collection === FILES) record = await withSyncBase(ops, record, read);
    let stored: StoredRecord | undefined;
    const given = typeof record.id === "string" ? record.id : undefined;
    await track(collection, given,
      (s, id) => applyLocalWrite(s, id, options.writerId, { kind: "put", data: dataOf(stored ?? jsonForm({ ...record, id })) }, conv(collection)),
      async (_next, meta) => {
        stored = shown(await ops.put(collection, meta ? withRowMeta(record, meta) : record));
        return stored.id;
      });
    return stored as StoredRecord;
  };
  return {
    ...ops,
    ...shownReads({ ...ops, get: read }),
    async put(collection, record) {
      if (!isSynced(collection)) return ops.put(collection, record);
      return putOne(collection, record);
    },
    // As many puts in turn, in a few statements: the records' rows and the
    // state rows beside them read in one go, the rows and their outbox
    // entries written in one go. Files (their sync base), records without
    // an id and an id named twice go one by one.
    async putMany(collection, records) {
      const one = (c: string, r: (typeof records)[number]) => (isSynced(c) ? putOne(c, r) : ops.put(c, r));
      const ids = records.map((r) => r.id);
      const distinct = ids.every((id) => typeof id === "string" && id !== "") && new Set(ids).size === ids.length;
      if (!ops.putMany || !distinct || (isSynced(collection) && collection === FILES)) {
        const out: StoredRecord[] = [];
        for (const r of records) out.push(await one(collection, r));
        return out;
      }
      if (!isSynced(collection)) return ops.putMany(collection, records);
      const given = ids as string[];
      const unread = given.filter((id) => !seen.has(metaKey(collection, id)));
      const fetched = new Map((await ops.getMany(collection, unread)).map((r) => [r.id, r]));
      for (const id of unread) {
        const r = fetched.get(id) ?? null;
        seen.set(metaKey(collection, id), r && { ...r });
      }
      const bare = [];
      for (const id of given) if (!rowMetaOf(seen.get(metaKey(collection, id)))) bare.push(metaKey(collection, id));
      const metaRows = new Map((await ops.getMany(SYNC_RECORDS_COLLECTION, bare)).map((r) => [r.id, r as unknown as MetaRow]));
      const rows: StoredRecord[] = [];
      const states: RecordState[] = [];
      for (const record of records) {
        const id = record.id as string;
        const found = await stateOf(ops, collection, id, read, async (i) => metaRows.get(metaKey(collection, i)) ?? null);
        const next = applyLocalWrite(found.state, id, options.writerId,
          { kind: "put", data: dataOf(jsonForm({ ...record, id })) }, conv(collection));
        wrote(collection, id);
        // A put a deletion outranks stays deleted, its state beside it.
        const live = !isDeleted(next.meta, conv(collection));
        rows.push(live ? withRowMeta(record, next.meta) : (record as StoredRecord));
        if (!live) await writeMeta(ops, collection, next);
        else if (found.row) await ops.purge(SYNC_RECORDS_COLLECTION, found.row.id);
        states.push(next);
      }
      const stored = (await ops.putMany(collection, rows)).map(shown);
      for (const id of given) wrote(collection, id);
      if (states.length) {
        const first = await order(states.length);
        await ops.putMany(SYNC_OUTBOX_COLLECTION, states.map((s, i) => outboxEntry(collection, s, first + i) as unknown as StoredRecord));
        written.add(collection);
      }
      return stored;
    },
    async delete(collection, id) {
      if (!isSynced(collection)) return ops.delete(collection, id);
      const at = options.now();
      await track(collection, id, (s) => {
        if (!s || isDeleted(s.meta, conv(collection))) return null;
        return applyLocalWrite(s, id, options.writerId, { kind: "delete", at }, conv(collection));
      }, async (next) => {
        if (next) await ops.restore(collection, storedRecordOf(next, conv(collection)) as StoredRecord);
        return id;
      });
    },
    async restore(collection, record) {
      if (!isSynced(collection)) return ops.restore(collection, record);
      await track(collection, record.id, (s) => {
        const put = applyLocalWrite(s, record.id, options.writerId, { kind: "put", data: dataOf(record) }, conv(collection));
        if (record.deletedAt == null) return put;
        const { w, n } = put.meta.alive[0];
        return { ...put, meta: { ...put.meta, alive: [{ k: "deleted", w, n, at: String(record.deletedAt) }] } };
      }, async (_next, meta) => { await ops.restore(collection, meta ? withRowMeta(record, meta) : shown({ ...record })); return record.id; });
    },
    // A purged record leaves the store, but its deletion still has to reach
    // the other devices: it travels as a delete with the last fields.
    async purge(collection, id) {
      if (!isSynced(collection)) return ops.purge(collection, id);
      await track(collection, id,
        (s) => (s ? applyLocalWrite(s, id, options.writerId, { kind: "delete", at: options.now() }, conv(collection)) : null),
        async () => { await ops.purge(collection, id); return id; }, true);
    },
  };
}

export interface SyncJournal {
  // What the workspace services write through.
  readonly adapter: RecordAdapter;
  // Called after a local transaction that wrote synced collections commits.
  onLocalCommit(listener: (collections: Set<string>) => void): () => void;
  state(collection: string): Promise<CollectionState>;
  writeState(collection: string, patch: Partial<CollectionState>): Promise<void>;
  outbox(collection: string): Promise<OutboxEntry[]>;
  hasUnpushed(): Promise<boolean>;
  // The collections with records waiting to be pushed.
  pendingCollections(): Promise<Set<string>>;
  // The change to push for an outbox entry, or null when the entry is stale.
  changeFor(entry: OutboxEntry): Promise<AuthoredChangeShape | null>;
  // The service took these records at these versions; their outbox entries
  // go unless a newer local change came in meanwhile.
  settlePushed(collection: string, pushed: { recordId: string; version: Version }[]): Promise<void>;
  // Merges remote changes and, in the same transaction, sets the state.
  applyRemote(collection: string, changes: readonly AuthoredChangeShape[], state?: Partial<CollectionState>): Promise<ApplyOutcome>;
  // Records written before sync tracked this store: given a version and
  // queued once.
  adoptUntracked(): Promise<number>;
}

const ADOPTED = "~adopted";

export function syncJournal(inner: RecordAdapter, journalOptions: JournalOptions): SyncJournal {
  const options: Required<JournalOptions> = { now: () => new Date().toISOString(), ...journalOptions };
  const listeners = new Set<(c: Set<string>) => void>();
  const notify = (written: Set<string>) => {
    if (written.size === 0) return;
    for (const l of [...listeners]) {
      try { l(new Set(written)); } catch { /* a listener's failure is its own */ }
    }
  };
  const run = async <T>(work: (ops: RecordOperations) => Promise<T>): Promise<T> => {
    const written = new Set<string>();
    const result = await inner.tx((ops) => work(trackedOps(ops, options, written)));
    notify(written);
    return result;
  };

  const adapter: RecordAdapter = {
    name: inner.name,
    capabilities: inner.capabilities,
    init: () => inner.init(),
    validateQuery: (c, q) => inner.validateQuery(c, q),
    ...shownReads(inner),
    put: (c, r) => (isSynced(c) ? run((ops) => ops.put(c, r)) : inner.put(c, r)),
    delete: (c, id) => (isSynced(c) ? run((ops) => ops.delete(c, id)) : inner.delete(c, id)),
    purge: (c, id) => (isSynced(c) ? run((ops) => ops.purge(c, id)) : inner.purge(c, id)),
    restore: (c, r) => (isSynced(c) ? run((ops) => ops.restore(c, r)) : inner.restore(c, r)),
    tx: (work) => run(work),
    close: () => inner.close(),
  };

  const readState = async (ops: RecordOperations, collection: string): Promise<CollectionState> => {
    const found = (await ops.get(SYNC_STATE_COLLECTION, collection)) as CollectionState | null;
    return found ?? { id: collection, cursor: 0, observedHead: 0, bootstrapped: false };
  };
  const putState = async (ops: RecordOperations, collection: string, patch: Partial<CollectionState>) => {
    const next = { ...(await readState(ops, collection)), ...patch, id: collection };
    await ops.put(SYNC_STATE_COLLECTION, next as unknown as StoredRecord);
  };

  return {
    adapter,
    onLocalCommit(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    state: (collection) => readState(inner, collection),
    writeState: (collection, patch) => inner.tx((ops) => putState(ops, collection, patch)),
    async outbox(collection) {
      const entries = (await inner.query(SYNC_OUTBOX_COLLECTION)) as unknown as OutboxEntry[];
      return entries.filter((e) => e.collection === collection).sort((a, b) => a.order - b.order);
    },
    async pendingCollections() {
      return new Set(((await inner.query(SYNC_OUTBOX_COLLECTION)) as unknown as OutboxEntry[]).map((e) => e.collection));
    },
    async hasUnpushed() {
      return (await inner.query(SYNC_OUTBOX_COLLECTION, { limit: 1 })).length > 0;
    },
    async changeFor(entry) {
      return inner.tx(async (ops) => {
        const { state, tracked } = await stateOf(ops, entry.collection, entry.recordId);
        if (!state || !tracked) {
          await ops.purge(SYNC_OUTBOX_COLLECTION, entry.id);
          return null;
        }
        const deleted = isDeleted(state.meta, convergenceOf(entry.collection));
        const { version, ...sync } = state.meta;
        const record = { ...storedRecordOf(state, convergenceOf(entry.collection)), [META_FIELD]: sync };
        return { collection: entry.collection, id: entry.recordId, kind: deleted ? "delete" : "put", version, record };
      });
    },
    async settlePushed(collection, pushed) {
      if (pushed.length === 0) return;
      await inner.tx(async (ops) => {
        for (const p of pushed) {
          const key = metaKey(collection, p.recordId);
          const entry = (await ops.get(SYNC_OUTBOX_COLLECTION, key)) as OutboxEntry | null;
          // A change made while the push was on its way keeps its entry.
          if (entry && covers(p.version, entry.version)) await ops.purge(SYNC_OUTBOX_COLLECTION, key);
        }
      });
    },
    async applyRemote(collection, changes, statePatch) {
      const conv = convergenceOf(collection);
      const outcome: ApplyOutcome = { applied: 0, known: 0 };
      // Everything is checked before anything is written: one malformed
      // change leaves the store and the cursor as they were.
      const remotes = changes.map((change) => {
        if (change.collection !== collection || typeof change.id !== "string" || change.id === "") throw new Error("v2_invalid_wire_fact");
        const record = change.record ?? { id: change.id };
        const meta = parseMeta(record[META_FIELD] ?? legacyMeta(change), change.version);
        return { id: change.id, data: dataOf(record, META_FIELD), meta } satisfies RecordState;
      });
      await inner.tx(async (ops) => {
        // One read of each kind for the whole page, then the writes: the
        // records (live ones carry their state), the state rows of the rest
        // (deleted, purged, or kept in the earlier layout), the outbox.
        const live = new Map((await ops.getMany(collection, remotes.map((r) => r.id))).map((r) => [r.id, r]));
        const withoutState = remotes.filter((r) => !rowMetaOf(live.get(r.id))).map((r) => metaKey(collection, r.id));
        const rows = new Map((await ops.getMany(SYNC_RECORDS_COLLECTION, withoutState) as unknown as MetaRow[]).map((r) => [r.recordId, r]));
        const pending = new Map((await ops.getMany(SYNC_OUTBOX_COLLECTION, remotes.map((r) => metaKey(collection, r.id))) as unknown as OutboxEntry[]).map((e) => [e.recordId, e]));
        const merged = new Map<string, RecordState>();
        let conflicts: PendingConflicts | null = null;
        const lose = async (recordId: string, loser: RecordState) => {
          conflicts ??= ((await ops.get(SYNC_STATE_COLLECTION, CONFLICTS_KEY(collection))) as PendingConflicts | null)
            ?? { id: CONFLICTS_KEY(collection), files: {} };
          const list = (conflicts.files[recordId] ??= []);
          const id = refId(loser.data.bodyRef);
          if (!list.some((b) => b.bodyRef.id === id)) list.push({ bodyRef: loser.data.bodyRef as LostBody["bodyRef"], syncBase: loser.data.syncBase ?? null });
        };
        // The writes go out as they are decided, without waiting for each:
        // the store runs a transaction's requests in the order they were
        // made, and the transaction ends once all are done.
        const writes: Promise<unknown>[] = [];
        for (const remote of remotes) {
          const row = rows.get(remote.id) ?? null;
          let local: RecordState | null = merged.get(remote.id) ?? null;
          if (!local) {
            const found = live.get(remote.id) ?? null;
            const record = row?.deleted ? await readRecord(ops, collection, remote.id, row) : found;
            local = foundOf(remote.id, found, row, record).state;
          }
          if (local && covers(local.meta.version, remote.meta.version)) {
            outcome.known++;
            continue;
          }
          const next = local ? mergeStates(local, remote, conv) : remote;
          merged.set(remote.id, next);
          // Only one body stays on the record; the other is kept for the
          // merge that runs before this copy pushes.
          if (collection === FILES && local && bodiesApart(local, remote)) {
            await lose(remote.id, refId(next.data.bodyRef) === refId(local.data.bodyRef) ? remote : local);
          }
          if (row?.purged !== undefined && isDeleted(next.meta, conv)) {
            writes.push(writeMeta(ops, collection, next, next.data));
          } else if (isDeleted(next.meta, conv)) {
            writes.push(ops.restore(collection, storedRecordOf(next, conv) as StoredRecord), writeMeta(ops, collection, next));
            rows.set(remote.id, { id: metaKey(collection, remote.id), collection, recordId: remote.id, meta: next.meta, deleted: true });
          } else {
            writes.push(ops.restore(collection, storedRecordOf(next, conv, next.meta) as StoredRecord));
            if (row) {
              writes.push(ops.purge(SYNC_RECORDS_COLLECTION, row.id));
              rows.delete(remote.id);
            }
          }
          // The payloads the remote change names are on the service: a read
          // that needs one fetches it from there. Only those: where this
          // copy's own unsent edit won the merge, its body is still to be
          // uploaded, and taking it for sent would have the push name a
          // payload the service never got.
          const refs = payloadRefsOf(collection, remote.data);
          for (const ref of refs?.payloadRef ? [refs.payloadRef, ...(refs.auxiliaryRefs ?? [])] : []) {
            writes.push(ops.put(SYNC_STATE_COLLECTION, { id: payloadIndexKey(ref.id), collection, recordId: remote.id, onService: true }));
          }
          // A pending local change the remote one already holds needs no push.
          const entry = pending.get(remote.id);
          if (entry && covers(remote.meta.version, entry.version)) {
            writes.push(ops.purge(SYNC_OUTBOX_COLLECTION, metaKey(collection, remote.id)));
            pending.delete(remote.id);
          }
          outcome.applied++;
        }
        if (conflicts) writes.push(ops.put(SYNC_STATE_COLLECTION, conflicts as unknown as StoredRecord));
        if (statePatch) writes.push(putState(ops, collection, statePatch));
        await Promise.all(writes);
      });
      return outcome;
    },
    async adoptUntracked() {
      const done = await inner.get(SYNC_STATE_COLLECTION, ADOPTED);
      if (done) return 0;
      let adopted = 0;
      await inner.tx(async (ops) => {
        const tracked = trackedOps(ops, options, new Set());
        for (const { collection } of syncedCollections()) {
          for (const record of await ops.query(collection, { includeDeleted: true })) {
            if (rowMetaOf(record) || await readMeta(ops, collection, record.id)) continue;
            await tracked.restore(collection, record);
            adopted++;
          }
        }
        await ops.put(SYNC_STATE_COLLECTION, { id: ADOPTED, at: options.now() });
      });
      return adopted;
    },
  };
}

// The store took a new writer (it was admitted under another device, and
// the service binds a writer to one device): every change still waiting in
// the outbox is handed to the new writer, inside the caller's transaction.
// A push names its writer and the service takes only changes that writer
// counted, so each pending record's version gets one step of the new
// writer. Its fields, stamps and life entries stay as the old writer left
// them: the step changes nothing, so it cannot win over a concurrent edit it
// never saw. The old writer's counts stay too: what it already pushed comes
// back in pulls as a version this copy covers, and is known, not merged.
export async function reauthorPending(ops: RecordOperations, writerId: string): Promise<number> {
  const entries = (await ops.query(SYNC_OUTBOX_COLLECTION)) as unknown as OutboxEntry[];
  let moved = 0;
  for (const entry of entries) {
    // The state is in the record's row when it is live, else in a row of its own.
    const live = await ops.get(entry.collection, entry.recordId);
    const inRow = rowMetaOf(live);
    const row = inRow ? null : await readMeta(ops, entry.collection, entry.recordId);
    const meta = inRow ?? row?.meta;
    // An entry without its record's state is stale: the push drops it.
    if (!meta) continue;
    if ((meta.version[writerId] ?? 0) > 0) continue;
    const version = mergeVersions(meta.version, { [writerId]: 1 });
    if (inRow) await ops.restore(entry.collection, withRowMeta(live!, { ...meta, version }));
    else await ops.put(SYNC_RECORDS_COLLECTION, { ...row, meta: { ...meta, version } } as unknown as StoredRecord);
    await ops.put(SYNC_OUTBOX_COLLECTION, { ...entry, version } as unknown as StoredRecord);
    moved++;
  }
  return moved;
}

// A change without sync state (written by a client that keeps none): its
// whole record counts as written by its version's highest writer.
function legacyMeta(change: AuthoredChangeShape): Record<string, unknown> {
  const entries = Object.entries(change.version).sort(([a, x], [b, y]) => y - x || (a < b ? -1 : 1));
  const [w, n] = entries[0] ?? ["", 0];
  const tick = Object.values(change.version).reduce((s, v) => s + v, 0);
  const stamps = Object.fromEntries(Object.keys(dataOf(change.record ?? {})).map((k) => [k, [tick, w]]));
  return { stamps, alive: [{ k: change.kind === "delete" ? "deleted" : "live", w, n, ...(change.kind === "delete" ? { at: new Date(0).toISOString() } : {}) }], unions: {} };
}
