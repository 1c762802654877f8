// The collections a runtime syncs: every declared synced collection unless
// a list is given, with the subset that must be ready before the workspace
// counts as open, and the rule by which two definitions agree.
import type { CollectionDefinition } from "../store/backend";
import { syncedCollections } from "../store/declarations";
import { SyncError } from "./errors";

export const MODEL_SET_INVALID = "v2_runtime_model_set_invalid";
export const MODEL_NOT_ENABLED = "v2_runtime_model_not_enabled";

// What the workspace needs before its first view: the user's settings.
export const DEFAULT_INITIAL: readonly string[] = ["userSettings"];

const ENVELOPE_FIELDS = new Set(["id", "deletedAt", "version", "collection", "kind", "record"]);

export interface CollectionRegistry {
  readonly enabled: readonly string[];
  readonly initial: readonly string[];
  definition(collection: string): CollectionDefinition;
  has(collection: string): boolean;
  // The listed collections checked (unknown or repeated ones refused), or
  // every enabled one when none are listed.
  select(collections?: readonly string[]): string[];
}

// A definition's own rules: plaintext fields only with mutable fields,
// unique, and never a name of the envelope or one beginning with "_".
export function checkDefinition(d: CollectionDefinition): void {
  const plain = d.plaintextFields;
  if (plain.length && d.convergence.mode !== "mutable_fields") throw new SyncError(MODEL_SET_INVALID);
  if (new Set(plain).size !== plain.length) throw new SyncError(MODEL_SET_INVALID);
  if (plain.some((f) => f.startsWith("_") || ENVELOPE_FIELDS.has(f))) throw new SyncError(MODEL_SET_INVALID);
}

export function definitionsAgree(a: CollectionDefinition, b: CollectionDefinition): boolean {
  const unions = (d: CollectionDefinition) => JSON.stringify(d.convergence.unionFields ?? []);
  return a.version === b.version && a.tier === b.tier && a.convergence.mode === b.convergence.mode
    && a.convergence.concurrentDelete === b.convergence.concurrentDelete && unions(a) === unions(b)
    && a.plaintextFields.length === 0 && b.plaintextFields.length === 0 && !a.fields && !b.fields;
}

export function collectionRegistry(
  options: { enabled?: readonly string[]; initial?: readonly string[]; definitions?: readonly CollectionDefinition[] } = {},
): CollectionRegistry {
  const definitions = new Map((options.definitions ?? syncedCollections()).map((d) => [d.collection, d]));
  const enabled = [...(options.enabled ?? definitions.keys())];
  const initial = [...(options.initial ?? DEFAULT_INITIAL.filter((c) => enabled.includes(c)))];
  const distinct = (list: string[]) => new Set(list).size === list.length;
  if (enabled.length === 0 || !distinct(enabled) || enabled.some((c) => !definitions.has(c))) throw new SyncError(MODEL_SET_INVALID);
  if (initial.length === 0 || !distinct(initial) || initial.some((c) => !enabled.includes(c))) throw new SyncError(MODEL_SET_INVALID);
  for (const c of enabled) checkDefinition(definitions.get(c) as CollectionDefinition);
  const set = new Set(enabled);
  return {
    enabled,
    initial,
    has: (c) => set.has(c),
    definition(c) {
      const d = definitions.get(c);
      if (!d || !set.has(c)) throw new SyncError(MODEL_NOT_ENABLED);
      return d;
    },
    select(collections) {
      if (collections === undefined) return [...enabled];
      if (!distinct([...collections]) || collections.some((c) => !set.has(c))) throw new SyncError(MODEL_NOT_ENABLED);
      return [...collections];
    },
  };
}
