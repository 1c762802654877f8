// A page of 20 from 50,000 records through the SQL record adapter, once with
// the condition and the page pushed into SQLite (an indexed field) and once
// answered in memory (the same field undeclared: the whole collection read,
// parsed and filtered), over the leased leaf and the stand-in for the
// native commands (real SQLite, answers crossing as JSON text as they do
// from the shell).
//
// A one-sided range that matches half the collection is the planner's bad
// case: without statistics SQLite walks the field index and sorts the
// matches by id rather than walking ids until the page is full.
import { createSqlJsInvoke } from "../../web/src/platform/database/testing/sqlJsInvoke";
import type { CollectionDefinition, RecordQuery } from "../../web/src/core/store/backend";
import { createSqlRecordAdapter } from "../../web/src/core/store/sql/adapter";
import { openOwnedLeaf } from "../../web/src/platform/database/ownedLeaf";

const RECORDS = 50_000;
const DB = "fgv2.5.bench.1.g";

const definition = (collection: string, indexed: boolean): CollectionDefinition => ({
  collection, version: 1, tier: "shared", plaintextFields: [],
  convergence: { mode: "mutable_fields", concurrentDelete: "remove_wins" },
  ...(indexed ? { fields: { due: { indexed: true } } } : {}),
});

async function median(run: () => Promise<unknown>, times: number): Promise<number> {
  const samples: number[] = [];
  for (let i = 0; i < times; i++) {
    const start = performance.now();
    await run();
    samples.push(performance.now() - start);
  }
  return samples.sort((a, b) => a - b)[times >> 1];
}

export async function main(): Promise<void> {
  const fake = await createSqlJsInvoke();
  const leaf = await openOwnedLeaf(fake.invoke, DB);
  const adapter = createSqlRecordAdapter({
    name: `desktop:${DB}`, leaf, collections: [definition("pushed", true), definition("memory", false)],
  });
  await adapter.init();
  await adapter.get("pushed", "warm");
  for (const collection of ["pushed", "memory"]) {
    fake.rows(DB, `WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${RECORDS - 1}) `
      + `INSERT INTO records SELECT '${collection}', printf('r%06d', i), `
      + "json_object('id', printf('r%06d', i), 'title', 'Record ' || i, 'due', (i * 7919) % 100000, 'done', i % 2), NULL FROM n");
  }
  const cases: [string, RecordQuery][] = [
    ["indexed range matching 1 %", { where: { due: { gte: 99_000 } }, limit: 20 }],
    ["indexed range matching 50 %", { where: { due: { gte: 50_000 } }, limit: 20 }],
  ];
  for (const [name, query] of cases) {
    const pushed = await adapter.query("pushed", query);
    const inMemory = await adapter.query("memory", query);
    if (JSON.stringify(pushed) !== JSON.stringify(inMemory) || pushed.length !== 20) throw new Error(`${name}: the two paths differ`);
    const memoryMs = await median(() => adapter.query("memory", query), 7);
    const pushedMs = await median(() => adapter.query("pushed", query), 31);
    console.log(`${name}, limit 20 of ${RECORDS}: pushed into SQL ${pushedMs.toFixed(2)} ms, `
      + `in memory (anchor) ${memoryMs.toFixed(2)} ms, ratio ${(memoryMs / pushedMs).toFixed(1)}x`);
  }
  await adapter.close();
}
