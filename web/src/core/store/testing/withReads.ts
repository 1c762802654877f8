// A hand-made transaction for tests: the keyed and queried reads answered
// over its own whole-collection read, and many puts as puts in turn, as a
// store that pushes nothing down would answer them.
import type { StoredRecord } from "../backend";
import { evaluateQuery } from "../query";
import type { RecordTx } from "../records";

export function withReads(tx: Omit<RecordTx, "getMany" | "find" | "putMany" | "count">): RecordTx {
  return {
    ...tx,
    async putMany(collection, records) {
      for (const r of records) await tx.put(collection, r);
    },
    async getMany(collection, ids) {
      const wanted = new Set(ids);
      return (await tx.all(collection)).filter((r) => wanted.has(String(r.id)) && r.deletedAt == null);
    },
    find: async (collection, query) => evaluateQuery((await tx.all(collection)) as StoredRecord[], query),
    count: async (collection, query) =>
      evaluateQuery((await tx.all(collection)) as StoredRecord[], { where: query.where, includeDeleted: query.includeDeleted }).length,
  };
}
