// The CalDAV benchmarks' server: Radicale on loopback with one calendar,
// /ann/work/, holding `events` events spread over March 2027's working
// hours, a few at once.
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { icsEvent, startRadicale } from "../../tests/frontend/support/radicale.mjs";

export const MONTH = { from: "20270301T000000Z", to: "20270401T000000Z" };

export async function radicaleMonth(events) {
  const server = await startRadicale();
  try {
    await server.calendar("/ann/work/", "Work");
    const starts = Array.from({ length: events }, (_, i) => {
      const day = 1 + (i % 31), hour = 7 + ((i * 7) % 12);
      return `202703${String(day).padStart(2, "0")}T${String(hour).padStart(2, "0")}${String((i * 13) % 60).padStart(2, "0")}00Z`;
    });
    // Written into Radicale's storage folder as its own PUTs leave them:
    // 2,000 PUTs take minutes at Radicale's pace, and what is measured is
    // reading. One PUT through the server first, so the folder is the one
    // the server reads; the REPORT after fills its cache.
    await server.put("/ann/work/e0.ics", icsEvent("uid-0@bench", "Meeting 0", starts[0]));
    const folder = join(server.dir, "store", "collection-root", "ann", "work");
    if (!existsSync(join(folder, "e0.ics"))) throw new Error(`Radicale's storage is not where it was expected: ${folder}`);
    for (let i = 1; i < events; i++) writeFileSync(join(folder, `e${i}.ics`), icsEvent(`uid-${i}@bench`, `Meeting ${i}`, starts[i]));
    await server.report("/ann/work/");
    return server;
  } catch (e) {
    server.stop();
    throw e;
  }
}
