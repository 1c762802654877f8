// Three-way merge of a note's text. The merge engine's structured merge
// keeps what each side changed against the base, deletions as well as
// additions, and gives both versions where both changed the same lines;
// without the engine the stored text is kept and the lines only this
// editor has are added after it.
import type { MergeRegion, StructuredMerge } from "@ferngrove/merge-wasm/module";

export type { MergeRegion, StructuredMerge };

export interface MergeResult {
  text: string;
  conflicted: boolean;
}

// What the note needs of the merge engine.
export interface TextMerger {
  mergeTextStructured?(local: string, base: string, remote: string): StructuredMerge;
}

const endsWithBreak = (s: string) => s.endsWith("\n");

export function mergeNoteText(local: string, base: string, remote: string, engine?: TextMerger): MergeResult {
  if (local === base || local === remote) return { text: remote, conflicted: false };
  if (remote === base) return { text: local, conflicted: false };
  const merged = engine?.mergeTextStructured ? joinRegions(engine.mergeTextStructured(local, base, remote)) : addLocalLines(local, remote);
  const wantsBreak = endsWithBreak(local) || endsWithBreak(remote);
  const text = wantsBreak && !endsWithBreak(merged.text) ? merged.text + "\n" : merged.text;
  return { text, conflicted: merged.conflicted };
}

// Clean text as it is; a conflict as its local and then its remote text,
// an empty side left out, each starting on a line of its own.
function joinRegions(merge: StructuredMerge): MergeResult {
  let text = "";
  const add = (piece: string) => {
    if (!piece) return;
    if (text && !endsWithBreak(text)) text += "\n";
    text += piece;
  };
  for (const r of merge.regions) {
    if ("type" in r) add(r.content);
    else {
      add(r.local);
      add(r.remote);
    }
  }
  return { text, conflicted: merge.hasConflicts };
}

// The stored text (its trailing line breaks taken off), then every
// non-blank line of local it lacks, in local's order.
function addLocalLines(local: string, remote: string): MergeResult {
  const lineOf = (l: string) => l.replace(/\r$/, "");
  const stored = new Set(remote.split("\n").map(lineOf));
  const extra = local.split("\n").map(lineOf).filter((l) => l.trim() !== "" && !stored.has(l));
  const kept = remote.replace(/[\r\n]+$/, "");
  return { text: [...(kept ? [kept] : []), ...extra].join("\n"), conflicted: extra.length > 0 };
}

// The pairs of equal lines of a and b on one longest common subsequence
// (Myers' O(ND) greedy search, with the common prefix and suffix taken off
// first, which is where most of a note's edits leave it).
export function matchLines(a: readonly string[], b: readonly string[]): [number, number][] {
  let start = 0;
  while (start < a.length && start < b.length && a[start] === b[start]) start++;
  let endA = a.length;
  let endB = b.length;
  while (endA > start && endB > start && a[endA - 1] === b[endB - 1]) { endA--; endB--; }
  const pairs: [number, number][] = [];
  for (let i = 0; i < start; i++) pairs.push([i, i]);
  for (const [i, j] of myers(a.slice(start, endA), b.slice(start, endB))) pairs.push([i + start, j + start]);
  for (let k = 0; k < a.length - endA; k++) pairs.push([endA + k, endB + k]);
  return pairs;
}

function myers(a: readonly string[], b: readonly string[]): [number, number][] {
  const n = a.length;
  const m = b.length;
  if (!n || !m) return [];
  const max = n + m;
  const offset = max;
  const v = new Int32Array(2 * max + 2);
  const trace: Int32Array[] = [];
  outer: for (let d = 0; d <= max; d++) {
    trace.push(v.slice());
    for (let k = -d; k <= d; k += 2) {
      let x = k === -d || (k !== d && v[offset + k - 1] < v[offset + k + 1]) ? v[offset + k + 1] : v[offset + k - 1] + 1;
      let y = x - k;
      while (x < n && y < m && a[x] === b[y]) { x++; y++; }
      v[offset + k] = x;
      if (x >= n && y >= m) break outer;
    }
  }
  // Walk back through the saved frontiers to collect the diagonal moves.
  const pairs: [number, number][] = [];
  let x = n;
  let y = m;
  for (let d = trace.length - 1; d >= 0 && (x > 0 || y > 0); d--) {
    const vd = trace[d];
    const k = x - y;
    const prevK = k === -d || (k !== d && vd[offset + k - 1] < vd[offset + k + 1]) ? k + 1 : k - 1;
    const prevX = d === 0 ? 0 : vd[offset + prevK];
    const prevY = prevX - prevK;
    while (x > prevX && y > prevY) { x--; y--; pairs.push([x, y]); }
    if (d > 0) { x = prevX; y = prevY; }
  }
  return pairs.reverse();
}

// The one change that turns from into to (common prefix and suffix kept),
// never splitting a surrogate pair.
export function minimalChange(from: string, to: string): { from: number; to: number; insert: string } | null {
  if (from === to) return null;
  let start = 0;
  const max = Math.min(from.length, to.length);
  while (start < max && from.charCodeAt(start) === to.charCodeAt(start)) start++;
  if (start > 0 && isHigh(from.charCodeAt(start - 1))) start--;
  let endFrom = from.length;
  let endTo = to.length;
  while (endFrom > start && endTo > start && from.charCodeAt(endFrom - 1) === to.charCodeAt(endTo - 1)) { endFrom--; endTo--; }
  if (endFrom < from.length && isLow(from.charCodeAt(endFrom))) { endFrom++; endTo++; }
  return { from: start, to: endFrom, insert: to.slice(start, endTo) };
}
const isHigh = (c: number) => c >= 0xd800 && c <= 0xdbff;
const isLow = (c: number) => c >= 0xdc00 && c <= 0xdfff;
