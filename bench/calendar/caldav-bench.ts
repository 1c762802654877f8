// Reading a month of 2,000 events from a CalDAV server into the calendar:
// the connector's refresh of one account (the REPORT over its window, each
// resource's iCalendar read, the events imported into the calendar's source
// down the desktop's save road: the planning service, the store engine, the
// sync journal and the SQL record adapter over real SQLite) against a bare
// REPORT of the same month with its body read, in the same run, from
// Debian's Radicale on loopback. Target <= 1.5x.
//
// Two figures: connecting, which reads the month into an empty calendar
// (every event new), and a refresh with nothing changed there (every event
// matched by its uid).
// The figures a user gets are caldav-window.mjs's, in the window; this one
// runs under Node, where the connector and the import can be profiled
// (node --cpu-prof). XML is read with jsdom's DOMParser here, which costs
// about ten times WebKit's.
import { createRequire } from "node:module";
import { join } from "node:path";
import { createSqlJsInvoke } from "../../web/src/platform/database/testing/sqlJsInvoke";
import { loadWasm } from "../../web/src/core/engines/loadWasm";
import { nativeDatabases } from "../../web/src/core/store/native";
import { recordStoreOver } from "../../web/src/core/store/records";
import { syncJournal } from "../../web/src/core/sync/journal";
import { openWorkspaceServices } from "../../web/src/core/workspace/services";
import type { CredentialStore } from "../../web/src/core/credentials";
import { CalendarConnector } from "../../web/src/features/calendar/accounts/connector";
import { loadTestStore } from "../../web/scripts/test-store.mjs";
import { MONTH, radicaleMonth } from "./caldav-month.mjs";

const EVENTS = 2000;
const ROUNDS = 5;
// The month read, and the connector's today inside it.
const FROM = MONTH.fromIso, TO = MONTH.toIso;
const NOW = MONTH.middle;
// Read from the front end's own packages, where this file is not.
const { JSDOM } = createRequire(join(process.env.FG_WEB_DIR ?? "web", "package.json"))("jsdom") as {
  JSDOM: new (html: string) => { window: { DOMParser: new () => { parseFromString(text: string, type: string): unknown } } };
};
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

function memoryCredentials(): CredentialStore {
  const entries = new Map<string, string>();
  return {
    readPrefix: async (p: string) => Object.fromEntries([...entries].filter(([k]) => k.startsWith(p))),
    get: async (k: string) => entries.get(k) ?? null,
    set: async (k: string, v: string) => void entries.set(k, v),
    remove: async (k: string) => void entries.delete(k),
  } as CredentialStore;
}

async function workspace(name: string) {
  const fake = await createSqlJsInvoke();
  const db = await nativeDatabases({ invoke: fake.invoke }).open(name, "g1");
  const journal = syncJournal(db.adapter, { writerId: "w1" });
  const engine = loadWasm(() => loadTestStore(), "@ferngrove/store-wasm");
  return openWorkspaceServices(recordStoreOver(journal.adapter), { engine });
}

export async function main(): Promise<void> {
  const server = await radicaleMonth(EVENTS);
  try {
    const bare = async () => {
      const res = await server.raw("/ann/work/", { method: "REPORT", headers: { depth: "1", "content-type": "application/xml" },
        body: `<c:calendar-query xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav"><d:prop><d:getetag/><c:calendar-data/></d:prop>` +
          `<c:filter><c:comp-filter name="VCALENDAR"><c:comp-filter name="VEVENT"><c:time-range start="${FROM.replace(/[-:]/g, "")}" end="${TO.replace(/[-:]/g, "")}"/>` +
          `</c:comp-filter></c:comp-filter></c:filter></c:calendar-query>` });
      const text = await res.text();
      if (res.status !== 207) throw new Error(`REPORT: ${res.status}`);
      return (text.match(/<(?:\w+:)?calendar-data[\s>]/g) ?? []).length;
    };

    const parser = new (new JSDOM("").window.DOMParser)();

    const first: number[] = [], again: number[] = [], anchor: number[] = [];
    let read = 0;
    await bare();
    for (let round = 0; round < ROUNDS; round++) {
      const s = await workspace(`caldav-${round}`);
      const connector = new CalendarConnector({
        planning: s.planning, credentials: memoryCredentials(), fetch: (u, i) => fetch(u, i),
        parseXml: (t) => parser.parseFromString(t, "application/xml") as unknown as Document, profileId: "human", domain: "bench.invalid",
        now: () => NOW,
      });
      // Connecting finds the calendar (two small PROPFINDs) and reads it
      // into an empty calendar: the first read a user waits for.
      let t = performance.now();
      const account = await connector.connectCalDav({ url: `${server.origin}/ann/`, username: server.user, password: server.password });
      first.push(performance.now() - t);
      const [src] = (await s.planning.calendarSources.list()).filter((c) => c.accountId === account.id);
      t = performance.now();
      read = (await connector.refresh(account.id)).read;
      again.push(performance.now() - t);
      t = performance.now();
      const n = await bare();
      anchor.push(performance.now() - t);
      if (round === 0) {
        const shown = (await s.planning.events.list({ profileId: "human" })).filter((e) => e.sourceId === src.id).length;
        console.log(`events read: ${read}, in the calendar: ${shown}, in the bare REPORT: ${n}`);
      }
    }
    const a = median(anchor), f = median(first), g = median(again);
    console.log(`bare REPORT of the month, body read: ${a.toFixed(1)} ms (median of ${ROUNDS})`);
    console.log(`connecting, with the first read into an empty calendar: ${f.toFixed(1)} ms — ${(f / a).toFixed(2)}× (target ≤ 1.5×)`);
    console.log(`connector refresh, nothing changed there: ${g.toFixed(1)} ms — ${(g / a).toFixed(2)}× (target ≤ 1.5×)`);
  } finally {
    server.stop();
  }
}
