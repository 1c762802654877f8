// What an earlier version left of an account's data, inspected before the
// current generation opens: the version-1 databases in the page's IndexedDB
// and, on the desktop, the native copy of the scaffold database. Native
// copies that this device can no longer read are set aside, so that a later
// open starts afresh; the migration goes on only once every target is
// absent or readable.
import { DatabaseError, nativeError } from "../../platform/database/errors";
import type { Send } from "../../platform/database/nativeLeaf";
import { legacyDatabaseNames } from "../storage/keys";

export type LegacyState = "readable" | "absent" | "unknown" | "blocked" | "set_aside";

export interface LegacyTarget {
  id: string;
  database: string;
  where: "indexeddb" | "native";
  // A copy of another target's data, which may be rebuilt from it.
  cache?: boolean;
}

export interface InspectedTarget extends LegacyTarget {
  state: LegacyState;
  reason?: string;
}

export interface Inspection {
  targets: InspectedTarget[];
  settled: boolean;
}

export const SCAFFOLD_TARGET_MISSING = "v1_scaffold_target_missing";
export const INSPECTION_PENDING = "v1_archive_inspection_pending";

interface NativeInspection {
  database: string;
  state: LegacyState;
  reason?: string;
  detail?: string;
}

export function legacyTargets(accountId: string | null, desktop: boolean): LegacyTarget[] {
  const names = legacyDatabaseNames(accountId);
  const targets: LegacyTarget[] = [
    { id: "main", database: names.main, where: "indexeddb" },
    { id: "scaffold", database: names.scaffold, where: "indexeddb" },
    { id: "queue", database: names.queue, where: "indexeddb" },
    { id: "queue-clocks", database: names.queueClocks, where: "indexeddb" },
  ];
  if (desktop) targets.push({ id: "scaffold-native", database: names.scaffold, where: "native", cache: true });
  return targets;
}

// The names of the page's IndexedDB databases, or null when the page cannot
// list them.
export async function indexedDbNames(factory: IDBFactory | undefined = globalThis.indexedDB): Promise<Set<string> | null> {
  try {
    const listed = await factory!.databases();
    return new Set(listed.map((d) => d.name).filter((n): n is string => typeof n === "string"));
  } catch {
    return null;
  }
}

const unreadable = (r: NativeInspection) =>
  (r.state === "blocked" && r.reason === "key_mismatch") || (r.state === "unknown" && r.reason === "secret_missing");

async function nativeRows(invoke: Send, names: string[]): Promise<NativeInspection[]> {
  if (names.length === 0) return [];
  try {
    const inspected = (await invoke("scaffold_sql_inspect", { databases: names })) as NativeInspection[];
    const retire = inspected.filter(unreadable).map((r) => r.database);
    if (retire.length === 0) return inspected;
    const retired = (await invoke("scaffold_sql_retire_unreadable", { databases: retire })) as NativeInspection[];
    return inspected.map((r) => retired.find((s) => s.database === r.database) ?? r);
  } catch (e) {
    throw nativeError(e);
  }
}

export interface InspectOptions {
  targets: readonly LegacyTarget[];
  invoke: Send;
  indexedDb: () => Promise<Set<string> | null>;
}

export async function inspectLegacyDatabases(options: InspectOptions): Promise<Inspection> {
  const { targets } = options;
  if (!targets.some((t) => t.id === "scaffold")) throw new DatabaseError(SCAFFOLD_TARGET_MISSING);
  const rows = await nativeRows(options.invoke, targets.filter((t) => t.where === "native").map((t) => t.database));
  const pageNames = targets.some((t) => t.where === "indexeddb") ? await options.indexedDb() : null;

  const inspected = targets.map((t): InspectedTarget => {
    if (t.where === "indexeddb") {
      if (!pageNames) return { ...t, state: "unknown", reason: "probe_missing" };
      return { ...t, state: pageNames.has(t.database) ? "readable" : "absent" };
    }
    const row = rows.find((r) => r.database === t.database);
    if (!row) return { ...t, state: "unknown", reason: "probe_failed" };
    const reason = row.reason === undefined ? undefined : row.detail ? `${row.reason} (${row.detail})` : row.reason;
    return { ...t, state: row.state, ...(reason === undefined ? {} : { reason }) };
  });
  return { targets: inspected, settled: inspected.every((t) => t.state === "absent" || t.state === "readable") };
}

// The inspection, or the failure that stops the migration until it is tried again.
export async function settledLegacyInspection(options: InspectOptions): Promise<InspectedTarget[]> {
  const inspection = await inspectLegacyDatabases(options);
  if (!inspection.settled) throw new DatabaseError(INSPECTION_PENDING);
  return inspection.targets;
}
