// Three-way merge of a note's text, line by line: what each side changed
// against the base is kept, deletions as well as additions; where both
// sides changed the same lines differently, both versions are kept (local
// first) and the merge is flagged as conflicted.

export interface MergeResult {
  text: string;
  conflicted: boolean;
}

// A structured merge engine's answer: clean text, or a conflicting pair.
export type MergeRegion = { clean: string } | { local: string; remote: string };
export interface StructuredMerge {
  mergeTextStructured(local: string, base: string, remote: string): { regions: MergeRegion[]; conflicted: boolean };
}

const endsWithBreak = (s: string) => s.endsWith("\n");

export function mergeNoteText(local: string, base: string, remote: string, engine?: StructuredMerge): MergeResult {
  if (local === base || local === remote) return { text: remote, conflicted: false };
  if (remote === base) return { text: local, conflicted: false };
  const merged = engine ? fromEngine(engine, local, base, remote) : mergeLines(local, base, remote);
  const wantsBreak = endsWithBreak(local) || endsWithBreak(remote);
  const text = wantsBreak && !endsWithBreak(merged.text) ? merged.text + "\n" : merged.text;
  return { text, conflicted: merged.conflicted };
}

function fromEngine(engine: StructuredMerge, local: string, base: string, remote: string): MergeResult {
  const answer = engine.mergeTextStructured(local, base, remote);
  const parts: string[] = [];
  for (const r of answer.regions) {
    if ("clean" in r) parts.push(r.clean);
    else parts.push([r.local, r.remote].filter((s) => s !== "").join("\n"));
  }
  return { text: parts.join(""), conflicted: answer.conflicted };
}

const splitLines = (s: string) => (s === "" ? [] : (s.endsWith("\n") ? s.slice(0, -1) : s).split("\n"));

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

// diff3: walk the base with both sides' matches; stretches where both keep
// the base are stable, the stretches between are changed by one side (take
// it) or by both (equal changes are taken once, different ones conflict).
export function mergeLines(local: string, base: string, remote: string): MergeResult {
  const o = splitLines(base);
  const a = splitLines(local);
  const b = splitLines(remote);
  const ma = new Map(matchLines(o, a));
  const mb = new Map(matchLines(o, b));
  const out: string[] = [];
  let conflicted = false;
  let io = 0;
  let ia = 0;
  let ib = 0;
  const emitChunk = (eo: number, ea: number, eb: number) => {
    const so = o.slice(io, eo);
    const sa = a.slice(ia, ea);
    const sb = b.slice(ib, eb);
    const same = (x: string[], y: string[]) => x.length === y.length && x.every((l, i) => l === y[i]);
    if (same(sa, so)) out.push(...sb);
    else if (same(sb, so) || same(sa, sb)) out.push(...sa);
    else {
      conflicted = true;
      out.push(...sa, ...sb);
    }
  };
  for (;;) {
    // The next base line both sides kept.
    let eo = io;
    while (eo < o.length && !(ma.get(eo) !== undefined && mb.get(eo) !== undefined && ma.get(eo)! >= ia && mb.get(eo)! >= ib)) eo++;
    if (eo >= o.length) {
      emitChunk(o.length, a.length, b.length);
      break;
    }
    const ea = ma.get(eo)!;
    const eb = mb.get(eo)!;
    if (eo > io || ea > ia || eb > ib) emitChunk(eo, ea, eb);
    out.push(o[eo]);
    io = eo + 1;
    ia = ea + 1;
    ib = eb + 1;
  }
  return { text: out.join("\n"), conflicted };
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
