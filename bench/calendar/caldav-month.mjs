// The CalDAV benchmarks' server: Radicale on loopback with one calendar,
// /ann/work/, holding `events` events spread over next month's working
// hours, a few at once. Next month, not a fixed one: the window's connector
// reads from today's clock, and a fixed month would fall out of its reading
// window as the calendar moves on.
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { icsEvent, startRadicale } from "../../tests/frontend/support/radicale.mjs";

const now = new Date();
const first = new Date(Date.UTC(now.getUTCFullYear(), now.getUTCMonth() + 1, 1));
const after = new Date(Date.UTC(first.getUTCFullYear(), first.getUTCMonth() + 1, 1));
const compact = (d) => d.toISOString().slice(0, 10).replaceAll("-", "") + "T000000Z";
const yearMonth = compact(first).slice(0, 6);
export const MONTH = {
  from: compact(first), to: compact(after),
  // The same bounds as ISO texts, and a moment in the middle of the month.
  fromIso: first.toISOString().replace(".000", ""), toIso: after.toISOString().replace(".000", ""),
  middle: new Date(first.getTime() + 14 * 86_400_000 + 12 * 3_600_000),
};

export async function radicaleMonth(events) {
  const server = await startRadicale();
  try {
    await server.calendar("/ann/work/", "Work");
    const starts = Array.from({ length: events }, (_, i) => {
      const day = 1 + (i % 28), hour = 7 + ((i * 7) % 12);
      return `${yearMonth}${String(day).padStart(2, "0")}T${String(hour).padStart(2, "0")}${String((i * 13) % 60).padStart(2, "0")}00Z`;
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
