// The merge engine as its importers see it: the three-way text merges
// (local, base, remote), the structured ones answered as parsed regions.
// An operation the loaded module lacks is left out, so a caller can tell.
import type { EngineCalls } from "../glue/engine.js";

export const MERGE_LABEL = "ferngrove-merge-wasm";

// A stretch of the merge: clean text, or both sides' texts where they
// changed it apart. Every region but the last ends in a line break; a
// side's text keeps its own breaks.
export type MergeRegion = { type: "clean"; content: string } | { local: string; remote: string };
export interface StructuredMerge {
  regions: MergeRegion[];
  hasConflicts: boolean;
}

type ThreeWay<T> = (local: string, base: string, remote: string) => T;

export interface MergeModule {
  // The merged text, a conflict written as `git merge-file --diff3` does.
  mergeText?: ThreeWay<string>;
  mergeTextStructured?: ThreeWay<StructuredMerge>;
  // The same, also taking edits both made to different words of a line.
  mergeTextContent?: ThreeWay<string>;
  mergeTextContentStructured?: ThreeWay<StructuredMerge>;
  // Yjs updates (version 1) merged into one, byte for byte what
  // Y.mergeUpdates answers.
  mergeYjsStates?: (states: readonly Uint8Array[]) => Uint8Array;
  // Records field by field: {merged, conflicts (field names), hasConflicts}.
  mergeFieldLevel?: ThreeWay<unknown>;
  // Rich-text documents block by block, as regions of blocks.
  mergeDocsStructured?: ThreeWay<unknown>;
  mergeDocsContentStructured?: ThreeWay<unknown>;
  // Arrays of messages: {content, hasConflicts}.
  mergeConversationContent?: ThreeWay<unknown>;
  // Any value: {content, conflicts (JSON Pointers), hasConflicts}.
  mergeStoreContent?: ThreeWay<unknown>;
  // Version vectors ({device: count}) and field versions ({field: vector}).
  entityVector?: (fieldVersions: unknown) => Record<string, number>;
  bumpEntityVector?: (vector: unknown, device: string) => Record<string, number>;
  bumpFieldVersions?: (fieldVersions: unknown, fields: readonly string[], device: string) => Record<string, Record<string, number>>;
  bumpAllFields?: (record: unknown, fieldVersions: unknown, device: string) => Record<string, Record<string, number>>;
  vectorStrictlyDominates?: (a: unknown, b: unknown) => boolean;
}

// Operations that take JSON values (sent as JSON text) and answer JSON
// text, with where the device id goes among their arguments.
const VALUE_OPS: Record<string, number | null> = {
  mergeFieldLevel: null, mergeDocsStructured: null, mergeDocsContentStructured: null, mergeConversationContent: null,
  mergeStoreContent: null, entityVector: null, bumpEntityVector: 1, bumpFieldVersions: 2, bumpAllFields: 2,
};

// The updates as one argument: each one's length (a variable-length
// number, 7 bits a byte, low first) and its bytes.
export function frameUpdates(states: readonly Uint8Array[]): Uint8Array {
  let size = 0;
  for (const s of states) size += s.length + 5;
  const out = new Uint8Array(size);
  let at = 0;
  for (const s of states) {
    let n = s.length;
    while (n > 0x7f) {
      out[at++] = 0x80 | (n & 0x7f);
      n >>>= 7;
    }
    out[at++] = n;
    out.set(s, at);
    at += s.length;
  }
  return out.subarray(0, at);
}

const TEXT_OPS = ["mergeText", "mergeTextContent"] as const;
const STRUCTURED_OPS = ["mergeTextStructured", "mergeTextContentStructured"] as const;

export function createMergeModule(engine: EngineCalls & { has(op: string): boolean }): MergeModule {
  const module: Record<string, unknown> = {};
  for (const op of TEXT_OPS) {
    if (engine.has(op)) module[op] = (l: string, o: string, r: string) => engine.call(op, l, o, r) as string;
  }
  for (const op of STRUCTURED_OPS) {
    if (engine.has(op)) module[op] = (l: string, o: string, r: string) => JSON.parse(engine.call(op, l, o, r) as string) as StructuredMerge;
  }
  for (const [op, deviceAt] of Object.entries(VALUE_OPS)) {
    if (!engine.has(op)) continue;
    module[op] = (...args: unknown[]) => {
      const sent = args.map((a, i) => (i === deviceAt ? String(a) : JSON.stringify(a ?? null)));
      return JSON.parse(engine.call(op, ...sent) as string);
    };
  }
  if (engine.has("vectorStrictlyDominates")) {
    module.vectorStrictlyDominates = (a: unknown, b: unknown) => engine.call("vectorStrictlyDominates", JSON.stringify(a ?? null), JSON.stringify(b ?? null)) as boolean;
  }
  if (engine.has("mergeYjsStates")) module.mergeYjsStates = (states: readonly Uint8Array[]) => engine.call("mergeYjsStates", frameUpdates(states)) as Uint8Array;
  return Object.freeze(module) as MergeModule;
}
