// Reading a month of 2,000 events from a CalDAV server into the calendar,
// in the real window: the app's own connector (the one Settings › Calendar
// uses) reaches Debian's Radicale on loopback through the shell's HTTP
// plug-in, reads the XML with WebKit's DOMParser, each resource's
// iCalendar, and imports the events down the desktop's save road onto the
// encrypted database. The anchor is a bare REPORT of the same month with
// its body read, sent from the same page through the same plug-in, timed
// between the connector's steps. Target <= 1.5x for both figures:
// connecting (two small PROPFINDs, then the first read into an empty
// calendar) and a refresh with nothing changed there (three in each round,
// a bare REPORT before each).
// Each round is a fresh app home (a fresh calendar), so no round reads the
// ones before it.
// Usage (under xvfb-run): node caldav-window.mjs <WebKitWebDriver> <ferngrove-automation>
import { readFileSync } from "node:fs";
import { appHome } from "../../tests/frontend/support/driver.mjs";
import { startSession } from "../../tests/frontend/wd.mjs";
import { MONTH, radicaleMonth } from "./caldav-month.mjs";

const [driverBin, app] = process.argv.slice(2);
const EVENTS = 2000;
const ROUNDS = Number(process.env.FG_BENCH_ROUNDS ?? 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
const load = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

// The page's side of one round: a warm-up REPORT, then the bare REPORT and
// the connector's steps in turn.
async function round(arg) {
  const { origin, user, password, from, to } = arg;
  const { connectorFor, connectionFetch } = window.__fgEngines.calendarAccounts;
  const runtime = window.__fgEngines.localGeneration;
  const connector = connectorFor(runtime);
  const body = `<?xml version="1.0" encoding="utf-8"?><c:calendar-query xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav"><d:prop><d:getetag/><c:calendar-data/></d:prop>` +
    `<c:filter><c:comp-filter name="VCALENDAR"><c:comp-filter name="VEVENT"><c:time-range start="${from}" end="${to}"/>` +
    `</c:comp-filter></c:comp-filter></c:filter></c:calendar-query>`;
  const authorization = "Basic " + btoa(`${user}:${password}`);
  const bare = async () => {
    const t = performance.now();
    const res = await connectionFetch(`${origin}/ann/work/`, { method: "REPORT", redirect: "manual", body,
      headers: { Authorization: authorization, Depth: "1", "Content-Type": "application/xml; charset=utf-8" } });
    const text = await res.text();
    const ms = performance.now() - t;
    if (res.status !== 207) throw new Error(`REPORT: ${res.status}`);
    return { ms, n: (text.match(/<(?:\w+:)?calendar-data[\s>]/g) ?? []).length };
  };
  await bare();
  const anchor = [];
  let b = await bare();
  anchor.push(b.ms);
  let t = performance.now();
  const account = await connector.connectCalDav({ url: `${origin}/ann/`, username: user, password });
  const connect = performance.now() - t;
  const [src] = (await runtime.services.planning.calendarSources.list()).filter((c) => c.accountId === account.id);
  const shown = (await runtime.services.planning.events.list({ profileId: "human" })).filter((e) => e.sourceId === src.id).length;
  const refresh = [];
  let read = 0;
  for (let i = 0; i < 3; i++) {
    b = await bare();
    anchor.push(b.ms);
    t = performance.now();
    ({ read } = await connector.refresh(account.id));
    refresh.push(performance.now() - t);
  }
  b = await bare();
  anchor.push(b.ms);
  return { anchor, connect, refresh, shown, read, inBare: b.n };
}

const server = await radicaleMonth(EVENTS);
try {
  console.log(`load ${load()} at the start (${ROUNDS} rounds, each a fresh app home)`);
  const anchor = [], connect = [], refresh = [];
  for (let r = 0; r < ROUNDS; r++) {
    const place = await appHome("fg-caldav-bench-", { TZ: "UTC" });
    let s;
    try {
      s = await startSession(driverBin, app, place.env);
      await s.useLocalGeneration();
      await s.go("fgapp://localhost/settings");
      await s.until(`return window.__fgEngines?.calendarAccounts && window.__fgEngines?.localGeneration?.services?.planning
        && document.querySelector("[data-calendar-accounts]") ? true : null;`, "Settings › Calendar", 90_000);
      const got = await s.run(`return (${round})(arguments[0]);`,
        [{ origin: server.origin, user: server.user, password: server.password, from: MONTH.from, to: MONTH.to }]);
      if (got.shown !== EVENTS || got.read !== EVENTS || got.inBare !== EVENTS)
        throw new Error(`events in the calendar: ${got.shown}, read again: ${got.read}, in the bare REPORT: ${got.inBare}`);
      const a = median(got.anchor);
      anchor.push(a); connect.push(got.connect); refresh.push(...got.refresh);
      console.log(`round ${r + 1}: bare REPORT ${got.anchor.map((x) => x.toFixed(0)).join("/")} ms, connecting ${got.connect.toFixed(0)} ms ` +
        `(${(got.connect / a).toFixed(2)}×), unchanged refreshes ${got.refresh.map((x) => x.toFixed(0)).join("/")} ms ` +
        `(${(median(got.refresh) / a).toFixed(2)}×); load ${load()}`);
    } finally {
      await s?.close();
      await place.close();
    }
  }
  const a = median(anchor), f = median(connect), g = median(refresh);
  console.log(`bare REPORT of the month through the HTTP plug-in, body read: ${a.toFixed(1)} ms (median of ${ROUNDS} rounds' medians)`);
  console.log(`connecting, with the first read into an empty calendar: ${f.toFixed(1)} ms — ${(f / a).toFixed(2)}× (target ≤ 1.5×)`);
  console.log(`connector refresh (median of ${refresh.length}), nothing changed there: ${g.toFixed(1)} ms — ${(g / a).toFixed(2)}× (target ≤ 1.5×)`);
  console.log(`load ${load()} at the end`);
} finally {
  server.stop();
}
