// A Sheet save of 10,000 rows × 10 columns down the desktop's save road:
// the workbook written as the screen writes it, then the files service, the
// store engine, the sync journal and the SQL record adapter over the
// stand-in for the native database commands (real SQLite, arguments and
// answers crossing as JSON text). The anchor: JSON.stringify of the same
// workbook and one raw write of that payload through the same record
// adapter, beneath the service, the engine and the journal. Target <= 1.5x.
import { createSqlJsInvoke } from "../../web/src/platform/database/testing/sqlJsInvoke";
import { loadWasm } from "../../web/src/core/engines/loadWasm";
import { nativeDatabases } from "../../web/src/core/store/native";
import { recordStoreOver } from "../../web/src/core/store/records";
import { syncJournal } from "../../web/src/core/sync/journal";
import { openWorkspaceServices } from "../../web/src/core/workspace/services";
import type { OpenedFile } from "../../web/src/core/model/records";
import { newWorkbook, serializeWorkbook, setCell, type Workbook } from "../../web/src/features/sheets/model";
import { loadTestStore } from "../../web/scripts/test-store.mjs";

const ROWS = 10_000;
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

function workbook(): Workbook {
  const w = newWorkbook();
  const types = ["text", "number", "date", "checkbox", "text", "number", "text", "number", "text", "number"] as const;
  const page = {
    ...w.pages[0],
    columns: types.map((type, c) => ({ id: `c${c}`, name: `Column ${c + 1}`, type })),
    rows: Array.from({ length: ROWS }, (_, r) => ({
      id: `row-${r.toString(16).padStart(8, "0")}`,
      cells: {
        c0: `item ${r}`, c1: (r % 1000) / 4, c2: `2024-${String(1 + (r % 12)).padStart(2, "0")}-15`, c3: r % 3 === 0, c4: `owner ${r % 40}`,
        c5: r % 17, c6: `a note about row ${r}`, c7: r * 1.5, c8: `C-${(r * 7919) % 100000}`, c9: r / 8,
      },
    })),
  };
  return { ...w, pages: [page] };
}

export async function main(): Promise<void> {
  const fake = await createSqlJsInvoke();
  const db = await nativeDatabases({ invoke: fake.invoke }).open("bench", "g1");
  const journal = syncJournal(db.adapter, { writerId: "w1" });
  const engine = loadWasm(() => loadTestStore(), "@ferngrove/store-wasm");
  const s = await openWorkspaceServices(recordStoreOver(journal.adapter), { engine });

  let w = workbook();
  const created = await s.files.create({ title: "Bench", format: "sheet", content: serializeWorkbook(w) });
  let opened = (await s.files.open(String(created.id))) as OpenedFile;
  const raw = await db.adapter.put("files", { id: "raw-payload", content: "" });
  const ours: number[] = [];
  const anchor: number[] = [];
  // One cell edited before each save, as typing does; the sides take turns.
  for (let round = 0; round < 13; round++) {
    w = { ...w, pages: [setCell(w.pages[0], `row-${(round * 37).toString(16).padStart(8, "0")}`, "c0", `edited ${round}`)] };
    const runs: [number[], () => Promise<unknown>][] = [
      [ours, async () => { opened = await s.files.save(opened, { content: serializeWorkbook(w) }); }],
      [anchor, () => db.adapter.put("files", { ...raw, content: JSON.stringify(w) })],
    ];
    for (const [times, run] of round % 2 ? runs.reverse() : runs) {
      const t = performance.now();
      await run();
      if (round >= 3) times.push(performance.now() - t);
    }
  }
  const ratios = ours.map((x, i) => x / anchor[i]).sort((a, b) => a - b);
  const bytes = new TextEncoder().encode(serializeWorkbook(w)).length;
  const { readFileSync } = await import("node:fs");
  console.log(`Sheet save, ${ROWS.toLocaleString("en-US")} × 10 (${(bytes / 1048576).toFixed(1)} MB): ${median(ours).toFixed(1)} ms, ` +
    `JSON.stringify + one raw payload write ${median(anchor).toFixed(1)} ms, ratio ${median(ratios).toFixed(2)}x ` +
    `(quartiles ${ratios[2].toFixed(2)}–${ratios[7].toFixed(2)}; target ≤ 1.5x), load ${readFileSync("/proc/loadavg", "utf8").split(" ")[0]}`);
  await db.close();
}
