// The calendar in the real window: the automation copy under
// WebKitWebDriver (xvfb-run), on the local generation a driven page may ask
// for. The webview's JavaScriptCore has no Temporal, so the form's times and
// the shared .ics go through the polyfill here: an event made in the form
// repeats on Monday and Wednesday from a Wednesday, stays after a reload,
// and its shared file lands in the download folder and parses in ical.js;
// an outside calendar's events, imported twice, stay single, and a change
// made in the form waits for its account over a reload.
// Usage: node calendar-webdriver.mjs <WebKitWebDriver> <ferngrove-automation> <web-dir>
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { appHome, checker, sleep } from "./support/driver.mjs";
import { startSession } from "./wd.mjs";
import { pageCall, poll } from "./tasks-scenario.mjs";

const [driverBin, app, webDir] = process.argv.slice(2);
const ICAL = (await import(pathToFileURL(join(webDir, "node_modules", "ical.js", "dist", "ical.js")).href)).default;
const place = await appHome("fg-calendar-wd-", { TZ: "America/New_York" });
const { home } = place;
const result = checker();
const check = result.check;

let s;
try {
  s = await startSession(driverBin, app, place.env);
  await s.useLocalGeneration();
  const runIn = (fn, arg) => s.run(pageCall(fn, arg));
  const wait = (fn, arg) => poll(runIn, fn, arg, 30_000);
  const chipDays = () => runIn((t) => [...document.querySelectorAll(".cal-day")]
    .filter((c) => [...c.querySelectorAll(".cal-chip-title")].some((x) => x.textContent === t)).map((c) => c.dataset.day), "Dentist visit");
  const open = async () => {
    await s.go("fgapp://localhost/calendar?view=month&date=2025-01-01");
    try {
      await wait(() => !!document.querySelector(".cal-month") && !!window.__fgTest()?.services?.planning);
    } catch (e) {
      throw new Error(`${e.message}\n${await runIn(() => `${location.href} ${document.body.innerText.slice(0, 600)}`)}`);
    }
  };
  await open();
  check("the webview has no Temporal of its own", (await runIn(() => typeof globalThis.Temporal)) === "undefined");
  await s.click("[data-new-event]");
  await wait(() => !!document.querySelector("[data-event-form]"));
  await s.type('input[name="title"]', "Dentist visit");
  await runIn(() => {
    const set = (sel, v) => { const el = document.querySelector(sel); el.value = v; el.dispatchEvent(new Event("change", { bubbles: true })); };
    set('select[name="repeat"]', "weekly");
    return true;
  });
  await wait(() => !!document.querySelector('[data-weekday="MO"]'));
  await s.click('[data-weekday="MO"]');
  await runIn(() => {
    const el = document.querySelector('select[name="end"]');
    el.value = "count";
    el.dispatchEvent(new Event("change", { bubbles: true }));
    return true;
  });
  await wait(() => !!document.querySelector('input[name="count"]'));
  await s.type('input[name="count"]', "5", { clear: true });
  await s.click("[data-save-event]");
  await wait(() => !document.querySelector("[data-event-form]") && document.querySelectorAll(".cal-chip").length >= 5);
  const want = JSON.stringify(["2025-01-01", "2025-01-06", "2025-01-08", "2025-01-13", "2025-01-15"]);
  check("Monday and Wednesday from a Wednesday, never the Monday before", JSON.stringify(await chipDays()) === want, JSON.stringify(await chipDays()));
  const stored = await runIn(() => window.__fgTest().services.planning.events.list({ profileId: "human" }));
  check("09:00 New York is stored as its instant", stored.length === 1 && stored[0].startTime === "2025-01-01T14:00:00.000Z" &&
    stored[0].timezone === "America/New_York", JSON.stringify(stored));

  await s.wd("POST", `/session/${s.id}/refresh`, {});
  await wait(() => document.querySelectorAll(".cal-month .cal-chip").length >= 5);
  check("the series is still there after a reload", JSON.stringify(await chipDays()) === want, JSON.stringify(await chipDays()));

  await s.click('.cal-day[data-day="2025-01-06"] .cal-chip');
  await wait(() => !!document.querySelector("[data-event-details]"));
  await runIn(() => { [...document.querySelectorAll("[data-event-details] button")].find((b) => b.textContent === "Share").click(); return true; });
  const downloads = join(home, "Downloads");
  // The file takes its name when the download starts: it is read once its
  // last line has been written.
  let file = null, text = "";
  for (let i = 0; i < 100 && !text.endsWith("END:VCALENDAR\r\n"); i++) {
    await sleep(200);
    if (existsSync(downloads)) file = readdirSync(downloads).find((f) => f.endsWith(".ics")) ?? null;
    if (file) text = readFileSync(join(downloads, file), "utf8");
  }
  check("the shared event is saved as Dentist visit.ics", file === "Dentist visit.ics", String(file));
  if (file) {
    check("no line of it is over 75 bytes", text.split("\r\n").every((l) => Buffer.byteLength(l) <= 75));
    const ev = new ICAL.Event(new ICAL.Component(ICAL.parse(text)).getFirstSubcomponent("vevent"));
    check("ical.js reads it back with its zone", ev.summary === "Dentist visit" && text.includes("DTSTART;TZID=America/New_York:20250101T090000") &&
      text.includes("BEGIN:VTIMEZONE"), text.slice(0, 400));
  }

  // An outside calendar kept in the window's own database: imported twice
  // without doubling, and a change made in the form waits for its account,
  // also after a reload.
  const imported = await runIn(async () => {
    const p = window.__fgTest().services.planning;
    const account = await p.integrationAccounts.create({ provider: "caldav", displayName: "Home server", remoteAccountId: "me@example.org",
      canWrite: true });
    const src = await p.calendarSources.create({ name: "Home", kind: "caldav", accountId: account.id, remoteCalendarId: "home" });
    const events = [{ uid: "h1", title: "Bins out", startTime: "2025-01-21T23:00:00.000Z", endTime: "2025-01-21T23:15:00.000Z" }];
    const first = await p.events.importCalendar({ sourceId: src.id, profileId: "human", events });
    const again = await p.events.importCalendar({ sourceId: src.id, profileId: "human", events, replace: true });
    return { first, again, ids: (await p.events.list({ profileId: "human" })).filter((e) => e.title === "Bins out").map((e) => e.id) };
  });
  check("an outside calendar imported twice holds its event once", imported.first.created === 1 && imported.again.unchanged === 1 &&
    imported.ids.length === 1 && /^caldav_[0-9a-f]{8}_h1$/.test(imported.ids[0]), JSON.stringify(imported));
  await s.wd("POST", `/session/${s.id}/refresh`, {});
  await wait(() => !!document.querySelector('.cal-day[data-day="2025-01-21"] .cal-chip'));
  await s.click('.cal-day[data-day="2025-01-21"] .cal-chip');
  await wait(() => !!document.querySelector("[data-event-details]"));
  await runIn(() => { [...document.querySelectorAll("[data-event-details] button")].find((b) => b.textContent === "Edit").click(); return true; });
  await wait(() => !!document.querySelector("[data-event-form]"));
  await s.type('input[name="title"]', "Bins and recycling out", { clear: true });
  await s.click("[data-save-event]");
  await wait(() => !document.querySelector("[data-event-form]"));
  await s.wd("POST", `/session/${s.id}/refresh`, {});
  await wait(() => [...document.querySelectorAll(".cal-chip-title")].some((x) => x.textContent === "Bins and recycling out"));
  await s.click('.cal-day[data-day="2025-01-21"] .cal-chip');
  await wait(() => !!document.querySelector("[data-external-write]"));
  const waiting = await runIn(() => document.querySelector("[data-external-write]").textContent);
  check("the change waits for its account after a reload", waiting === "Waiting for Home server", waiting);
} catch (e) {
  result.fail(`run: ${e.stack ?? e}`);
} finally {
  await s?.close();
  await place.close();
}
process.exit(result.failures ? 1 : 0);
