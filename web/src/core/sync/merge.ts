// How two copies of one record become one, whichever device merges them and
// in whatever order: a state-based merge that is commutative, associative and
// idempotent, so replicas that have seen the same changes hold the same record.
//
// A record's sync state beside its fields:
// - version: writer id → how many changes that writer made to the record.
//   It is also the causal context: a change (w, n) is known to a copy when
//   version[w] ≥ n, since one writer's changes to a record form one line
//   (its counter is bumped inside the storage transaction of the write).
// - stamps: field → [tick, writer] of the change that last set it (absent
//   fields included, so a removal travels). The tick is the sum of the
//   version after that change: a change made after seeing another always has
//   a higher tick, so the larger stamp is the later or, for concurrent
//   changes, a fixed choice every replica makes alike.
// - alive: the record's life as a multi-value register, entries
//   {k "live"|"deleted", w, n, at?}. Each put sets it to one "live" entry,
//   each delete to one "deleted" entry; merging keeps an entry unless the
//   other copy already knew its change and replaced it. Entries of both
//   kinds left together mean a delete and an edit that did not see each
//   other: "remove_wins" keeps the record deleted, "add_wins" alive.
// - unions: for union fields, the same register over values: concurrent
//   values are all kept and read as the union of their items.
import type { CollectionDefinition } from "../store/backend";

export type Version = Record<string, number>;
export type Stamp = [tick: number, writer: string];

export interface LifeEntry {
  k: "live" | "deleted";
  w: string;
  n: number;
  // The deletion's time, for "deleted" entries.
  at?: string;
}

export interface UnionEntry {
  w: string;
  n: number;
  v: unknown;
}

export interface SyncMeta {
  version: Version;
  stamps: Record<string, Stamp>;
  alive: LifeEntry[];
  unions: Record<string, UnionEntry[]>;
}

// One copy of a record: its fields (without id and deletedAt) and its sync
// state. deleted and deletedAt are read from meta.alive.
export interface RecordState {
  id: string;
  data: Record<string, unknown>;
  meta: SyncMeta;
}

export type Convergence = CollectionDefinition["convergence"];

// The key under which a stored live record keeps its own sync state (see
// the journal); never one of the record's fields.
export const ROW_META_FIELD = "_syncMeta";
const ENVELOPE = new Set(["id", "deletedAt", ROW_META_FIELD]);

export function canonicalJson(value: unknown): string {
  if (value === undefined) return "null";
  if (value === null || typeof value !== "object") return JSON.stringify(value);
  if (Array.isArray(value)) return `[${value.map(canonicalJson).join(",")}]`;
  const keys = Object.keys(value as object).filter((k) => (value as Record<string, unknown>)[k] !== undefined).sort();
  return `{${keys.map((k) => `${JSON.stringify(k)}:${canonicalJson((value as Record<string, unknown>)[k])}`).join(",")}}`;
}

const same = (a: unknown, b: unknown) => canonicalJson(a) === canonicalJson(b) && (a === undefined) === (b === undefined);

const tickOf = (v: Version) => Object.values(v).reduce((s, n) => s + n, 0);

function compareStamp(a: Stamp | undefined, b: Stamp | undefined): number {
  if (!a && !b) return 0;
  if (!a) return -1;
  if (!b) return 1;
  if (a[0] !== b[0]) return a[0] - b[0];
  return a[1] < b[1] ? -1 : a[1] > b[1] ? 1 : 0;
}

const canonicalOrAbsent = (v: unknown) => (v === undefined ? "" : canonicalJson(v));
const compareText = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

export function mergeVersions(a: Version, b: Version): Version {
  const out: Version = { ...a };
  for (const [w, n] of Object.entries(b)) out[w] = Math.max(out[w] ?? 0, n);
  return sortedVersion(out);
}

function sortedVersion(v: Version): Version {
  return Object.fromEntries(Object.entries(v).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)));
}

// a ≤ b: every change a knows, b knows too.
export function covers(b: Version, a: Version): boolean {
  return Object.entries(a).every(([w, n]) => (b[w] ?? 0) >= n);
}

const knows = (v: Version, e: { w: string; n: number }) => (v[e.w] ?? 0) >= e.n;
const dot = (e: { w: string; n: number }) => `${e.w}\u0000${e.n}`;

// The multi-value register merge: an entry stays when both copies hold it or
// when the other copy never knew its change.
function mergeRegister<E extends { w: string; n: number }>(a: E[], va: Version, b: E[], vb: Version): E[] {
  const inB = new Set(b.map(dot));
  const inA = new Set(a.map(dot));
  const kept = new Map<string, E>();
  for (const e of a) if (inB.has(dot(e)) || !knows(vb, e)) kept.set(dot(e), e);
  for (const e of b) if (!kept.has(dot(e)) && (inA.has(dot(e)) || !knows(va, e))) kept.set(dot(e), e);
  return [...kept.values()].sort((x, y) => (x.w < y.w ? -1 : x.w > y.w ? 1 : x.n - y.n));
}

export function isDeleted(meta: SyncMeta, convergence: Convergence): boolean {
  if (meta.alive.length === 0) return false;
  const deleted = meta.alive.filter((e) => e.k === "deleted").length;
  return convergence.concurrentDelete === "add_wins" ? deleted === meta.alive.length : deleted > 0;
}

export function deletedAtOf(meta: SyncMeta, convergence: Convergence): string | undefined {
  if (!isDeleted(meta, convergence)) return undefined;
  const times = meta.alive.filter((e) => e.k === "deleted" && typeof e.at === "string").map((e) => e.at as string).sort();
  return times.at(-1) ?? new Date(0).toISOString();
}

// A union field's value from its register: one entry as it is, concurrent
// ones as the union of their items in a fixed order.
function unionValue(entries: UnionEntry[]): unknown {
  if (entries.length === 0) return undefined;
  if (entries.length === 1) return entries[0].v;
  const items = new Map<string, unknown>();
  for (const e of entries) for (const item of Array.isArray(e.v) ? e.v : []) items.set(canonicalJson(item), item);
  return [...items.entries()].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)).map(([, item]) => item);
}

export function mergeStates(a: RecordState, b: RecordState, convergence: Convergence): RecordState {
  if (a.id !== b.id) throw new Error("v2_merge_record_mismatch");
  const unionFields = new Set(convergence.unionFields ?? []);
  const version = mergeVersions(a.meta.version, b.meta.version);
  const data: Record<string, unknown> = {};
  const stamps: Record<string, Stamp> = {};
  const names = new Set([...Object.keys(a.data), ...Object.keys(b.data), ...Object.keys(a.meta.stamps), ...Object.keys(b.meta.stamps)]);
  for (const name of names) {
    if (ENVELOPE.has(name) || unionFields.has(name)) continue;
    // Equal stamps hold equal values, except after a purge left one copy
    // without the field: the tie goes to the larger value, so the merge
    // gives the same answer from either side.
    const order = compareStamp(a.meta.stamps[name], b.meta.stamps[name])
      || compareText(canonicalOrAbsent(a.data[name]), canonicalOrAbsent(b.data[name]));
    const winner = order >= 0 ? a : b;
    const stamp = winner.meta.stamps[name];
    if (stamp) stamps[name] = stamp;
    if (winner.data[name] !== undefined) data[name] = winner.data[name];
  }
  const unions: Record<string, UnionEntry[]> = {};
  for (const name of unionFields) {
    const merged = mergeRegister(a.meta.unions[name] ?? [], a.meta.version, b.meta.unions[name] ?? [], b.meta.version);
    if (merged.length === 0) {
      // Neither copy wrote the field through sync yet: keep what a copy has.
      const v = a.data[name] ?? b.data[name];
      if (v !== undefined) data[name] = v;
      continue;
    }
    unions[name] = merged;
    const v = unionValue(merged);
    if (v !== undefined) data[name] = v;
  }
  const alive = mergeRegister(a.meta.alive, a.meta.version, b.meta.alive, b.meta.version);
  return { id: a.id, data: sortedData(data), meta: { version, stamps: sortedData(stamps), alive, unions: sortedData(unions) } };
}

function sortedData<T>(data: Record<string, T>): Record<string, T> {
  return Object.fromEntries(Object.entries(data).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)));
}

export const emptyMeta = (): SyncMeta => ({ version: {}, stamps: {}, alive: [], unions: {} });

// A record split into its fields and envelope (and a key of its own to
// leave out).
export function dataOf(record: Record<string, unknown>, besides?: string): Record<string, unknown> {
  const data: Record<string, unknown> = {};
  for (const k in record) {
    const v = record[k];
    if (v !== undefined && !ENVELOPE.has(k) && k !== besides) data[k] = v;
  }
  return data;
}

export interface LocalWrite {
  kind: "put" | "delete";
  // The record's fields after a put.
  data?: Record<string, unknown>;
  // The deletion time of a delete.
  at?: string;
}

// This writer's change applied to the copy it saw: the writer's counter goes
// up by one, and every field the change altered gets the change's stamp.
export function applyLocalWrite(
  previous: RecordState | null, id: string, writer: string, write: LocalWrite, convergence: Convergence,
): RecordState {
  const base = previous ?? { id, data: {}, meta: emptyMeta() };
  const version = sortedVersion({ ...base.meta.version, [writer]: (base.meta.version[writer] ?? 0) + 1 });
  const n = version[writer];
  const stamp: Stamp = [tickOf(version), writer];
  const meta: SyncMeta = {
    version,
    stamps: { ...base.meta.stamps },
    alive: base.meta.alive,
    unions: { ...base.meta.unions },
  };
  if (write.kind === "delete") {
    meta.alive = [{ k: "deleted", w: writer, n, at: write.at ?? new Date().toISOString() }];
    return { id, data: base.data, meta };
  }
  const next = write.data ?? {};
  const unionFields = new Set(convergence.unionFields ?? []);
  for (const name of new Set([...Object.keys(base.data), ...Object.keys(next)])) {
    if (ENVELOPE.has(name)) continue;
    // A record that had no sync state yet is stamped whole by its first change.
    const changed = !previous || !same(base.data[name], next[name]) || !(name in base.meta.stamps || name in base.meta.unions);
    if (!changed) continue;
    if (unionFields.has(name)) meta.unions[name] = [{ w: writer, n, v: next[name] ?? [] }];
    else meta.stamps[name] = stamp;
  }
  meta.alive = [{ k: "live", w: writer, n }];
  meta.stamps = sortedData(meta.stamps);
  meta.unions = sortedData(meta.unions);
  return { id, data: sortedData({ ...next }), meta };
}

// The record as the local store keeps it; a live one may carry its sync
// state in its row (see the journal).
export function storedRecordOf(state: RecordState, convergence: Convergence, rowMeta?: SyncMeta): Record<string, unknown> {
  const deletedAt = deletedAtOf(state.meta, convergence);
  if (deletedAt !== undefined) return { ...state.data, id: state.id, deletedAt };
  return rowMeta ? { ...state.data, id: state.id, [ROW_META_FIELD]: rowMeta } : { ...state.data, id: state.id };
}

// Meta read from outside (a pulled change): anything malformed is refused so
// a bad fact cannot poison the local copy.
export function parseMeta(raw: unknown, version: Version): SyncMeta {
  const fail = (): never => { throw new Error("v2_sync_meta_invalid"); };
  if (!raw || typeof raw !== "object" || Array.isArray(raw)) fail();
  const m = raw as Record<string, unknown>;
  const obj = (v: unknown) => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : fail());
  const entry = (e: unknown) => {
    const o = obj(e);
    if (typeof o.w !== "string" || !Number.isSafeInteger(o.n) || (o.n as number) < 1) fail();
    return o;
  };
  const stamps: Record<string, Stamp> = {};
  for (const [k, s] of Object.entries(obj(m.stamps ?? {}))) {
    if (!Array.isArray(s) || s.length !== 2 || !Number.isSafeInteger(s[0]) || typeof s[1] !== "string") fail();
    stamps[k] = [(s as unknown[])[0] as number, (s as unknown[])[1] as string];
  }
  const alive: LifeEntry[] = (Array.isArray(m.alive) ? m.alive : fail()).map((e) => {
    const o = entry(e);
    if (o.k !== "live" && o.k !== "deleted") fail();
    if (o.at !== undefined && typeof o.at !== "string") fail();
    return o.at === undefined ? { k: o.k as LifeEntry["k"], w: o.w as string, n: o.n as number } : { k: o.k as LifeEntry["k"], w: o.w as string, n: o.n as number, at: o.at as string };
  });
  const unions: Record<string, UnionEntry[]> = {};
  for (const [k, list] of Object.entries(obj(m.unions ?? {}))) {
    unions[k] = (Array.isArray(list) ? list : fail()).map((e) => {
      const o = entry(e);
      return { w: o.w as string, n: o.n as number, v: o.v };
    });
  }
  for (const e of [...alive, ...Object.values(unions).flat()]) if (!knows(version, e)) fail();
  return { version: sortedVersion({ ...version }), stamps, alive, unions };
}
