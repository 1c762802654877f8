// An index source over Files held in memory, paged as the store pages them
// (id order, by their UTF-8 bytes), counting the texts it reads.
import type { Rec } from "../../model/records";
import { compareText } from "../../store/query";
import type { IndexSource } from "../fileIndex";

export interface HeldFile {
  catalog: Rec;
  content: string | null;
}

export function memoryIndexSource(byId: Map<string, HeldFile>, records: Record<string, Rec[]> = {}): IndexSource & { reads(): number } {
  let reads = 0;
  const text = (c: Rec) => { reads++; return byId.get(String(c.id))?.content ?? null; };
  return {
    reads: () => reads,
    async page(after, size, wanted) {
      const ids = [...byId.keys()].sort(compareText).filter((id) => after === null || compareText(id, after) > 0).slice(0, size);
      return ids.map((id) => {
        const catalog = byId.get(id)!.catalog;
        return { catalog, body: wanted(catalog) ? text(catalog) : null };
      });
    },
    async bodies(catalogs) {
      return new Map(catalogs.map((c) => [String(c.id), text(c)]));
    },
    async catalog(id) { return byId.get(id)?.catalog ?? null; },
    async records(c) { return records[c] ?? []; },
  };
}
