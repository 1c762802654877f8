// Two writers' edits of one Doc brought together: the blocks in a
// three-way merge (a block is the unit, so a paragraph edited on both sides
// keeps both versions, this side's first), page setup field by field and the
// palette colour by colour, this side winning where both changed a field.
import type { JSONContent } from "@tiptap/core";
import { SETUP_FIELDS, type PageSetup } from "./pageSetup";
import type { DocState, Palette } from "./storedForm";

// base index → side index for a longest common subsequence of the two
// (common ends are matched first, so the table covers only what changed).
function matchBlocks(base: string[], side: string[]): Map<number, number> {
  const m = new Map<number, number>();
  let lo = 0;
  while (lo < base.length && lo < side.length && base[lo] === side[lo]) { m.set(lo, lo); lo++; }
  let hb = base.length, hs = side.length;
  while (hb > lo && hs > lo && base[hb - 1] === side[hs - 1]) { hb--; hs--; m.set(hb, hs); }
  const n = hb - lo, k = hs - lo;
  if (!n || !k) return m;
  const table = new Uint32Array((n + 1) * (k + 1));
  const at = (i: number, j: number) => i * (k + 1) + j;
  for (let i = n - 1; i >= 0; i--)
    for (let j = k - 1; j >= 0; j--)
      table[at(i, j)] = base[lo + i] === side[lo + j] ? table[at(i + 1, j + 1)] + 1 : Math.max(table[at(i + 1, j)], table[at(i, j + 1)]);
  for (let i = 0, j = 0; i < n && j < k;) {
    if (base[lo + i] === side[lo + j]) { m.set(lo + i, lo + j); i++; j++; }
    else if (table[at(i + 1, j)] >= table[at(i, j + 1)]) i++;
    else j++;
  }
  return m;
}

const sameRun = (a: string[], b: string[]) => a.length === b.length && a.every((x, i) => x === b[i]);

export function mergeBlocks<T>(base: readonly T[], local: readonly T[], remote: readonly T[], key: (x: T) => string = (x) => JSON.stringify(x)): T[] {
  const [b, l, r] = [base.map(key), local.map(key), remote.map(key)];
  const ml = matchBlocks(b, l);
  const mr = matchBlocks(b, r);
  const out: T[] = [];
  let i = 0, j = 0, k = 0;
  for (;;) {
    let s = i;
    while (s < b.length && !(ml.has(s) && mr.has(s) && ml.get(s)! >= j && mr.get(s)! >= k)) s++;
    const end = s < b.length;
    const lj = end ? ml.get(s)! : l.length;
    const rk = end ? mr.get(s)! : r.length;
    const [bc, lc, rc] = [b.slice(i, s), l.slice(j, lj), r.slice(k, rk)];
    if (sameRun(lc, bc)) out.push(...remote.slice(k, rk));
    else if (sameRun(rc, bc) || sameRun(lc, rc)) out.push(...local.slice(j, lj));
    else {
      out.push(...local.slice(j, lj));
      const kept = new Set(lc);
      out.push(...remote.slice(k, rk).filter((_, x) => !kept.has(rc[x])));
    }
    if (!end) break;
    out.push(base[s]);
    [i, j, k] = [s + 1, lj + 1, rk + 1];
  }
  return out;
}

function mergeSetup(base: PageSetup, local: PageSetup, remote: PageSetup): PageSetup {
  const out = { ...remote } as Record<string, unknown>;
  for (const f of SETUP_FIELDS) if (local[f] !== base[f]) out[f] = local[f];
  return out as unknown as PageSetup;
}

function mergePalette(base: Palette, local: Palette, remote: Palette): Palette {
  const out: Palette = { ...remote };
  for (const [c, n] of Object.entries(local)) if (base[c] !== n) out[c] = n;
  for (const c of Object.keys(base)) if (!(c in local)) delete out[c];
  return out;
}

export function reconcileDocs(base: DocState, local: DocState, remote: DocState): DocState {
  const blocks = (d: DocState): JSONContent[] => d.doc.content ?? [];
  const content = mergeBlocks(blocks(base), blocks(local), blocks(remote));
  return {
    doc: { ...remote.doc, content: content.length ? content : [{ type: "paragraph" }] },
    pageSetup: mergeSetup(base.pageSetup, local.pageSetup, remote.pageSetup),
    palette: mergePalette(base.palette, local.palette, remote.palette),
  };
}
