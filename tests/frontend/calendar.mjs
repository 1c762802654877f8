// The calendar end to end in Debian's Chromium, on the test build's local
// generation, under the application's own content security policy: an
// event made in the form repeats on Monday and Wednesday from a Wednesday
// (never the Monday before), stays after a reload, loses one occurrence to
// "Delete only this event", shows in the week grid, and its shared .ics
// parses back in ical.js with no line over 75 bytes; outside calendars'
// events: read-only ones untouched, a change waiting for its calendar and
// its refusal shown until dismissed.
// Usage: node calendar.mjs <dist> <web-dir> <repo>
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { applicationPolicy } from "./csp.mjs";
import { checks, launchChromium, serveDist, useLocalGeneration } from "./chromium.mjs";

const [dist, webDir, repo] = process.argv.slice(2);
const { server, origin } = await serveDist(dist, { policy: applicationPolicy(repo) });
const chromium = await launchChromium(webDir, { acceptDownloads: true, timezoneId: "America/New_York" });
const browser = chromium.browser;
const result = checks();
const check = result.check;
const problems = [];
const ICAL = (await import(pathToFileURL(join(webDir, "node_modules", "ical.js", "dist", "ical.js")).href)).default;
const runtime = "(window.__fgEngines && window.__fgEngines.localGeneration) || window.__fgLocalGeneration";

const chipDays = (page, title) => page.$$eval(".cal-day", (cells, t) =>
  cells.filter((c) => [...c.querySelectorAll(".cal-chip-title")].some((x) => x.textContent === t)).map((c) => c.dataset.day), title);

async function openMonth(page, date) {
  await page.goto(`${origin}/calendar?view=month&date=${date}`);
  await page.waitForSelector(".cal-month");
}

try {
  const page = browser.pages()[0] ?? (await browser.newPage());
  page.on("pageerror", (e) => problems.push(`page error: ${e}`));
  page.on("console", (m) => { if (/Content Security Policy|Refused to/.test(m.text())) problems.push(`policy: ${m.text()}`); });

  // The product build opens the local generation when a driven page asks.
  await useLocalGeneration(page, origin);
  await page.reload();
  await page.waitForSelector("[data-local-generation=open]");
  await openMonth(page, "2025-01-01");
  check("the month opens on the asked date", (await page.textContent(".cal-title")) === "January 2025", await page.textContent(".cal-title"));
  await page.click("[data-new-event]");
  await page.waitForSelector("[data-event-form]");
  await page.click("[data-save-event]");
  check("an empty title only nudges the field", (await page.getAttribute('input[name="title"]', "aria-invalid")) === "true");
  await page.fill('input[name="title"]', "Dentist visit");
  check("a new event starts at 09:00 and lasts the default hour",
    (await page.inputValue('input[name="startClock"]')) === "09:00" && (await page.inputValue('input[name="endClock"]')) === "10:00");
  await page.selectOption('select[name="repeat"]', "weekly");
  check("weekly starts on the first day's weekday", (await page.getAttribute('[data-weekday="WE"]', "aria-pressed")) === "true");
  await page.click('[data-weekday="MO"]');
  await page.selectOption('select[name="end"]', "count");
  await page.fill('input[name="count"]', "5");
  await page.click("[data-save-event]");
  await page.waitForSelector("[data-event-form]", { state: "detached" });
  await page.waitForFunction(() => document.querySelectorAll(".cal-chip").length >= 5);
  const want = ["2025-01-01", "2025-01-06", "2025-01-08", "2025-01-13", "2025-01-15"];
  let days = await chipDays(page, "Dentist visit");
  check("Monday and Wednesday from a Wednesday, five times", JSON.stringify(days) === JSON.stringify(want), JSON.stringify(days));
  check("never the Monday before", !days.includes("2024-12-30"));

  await page.reload();
  await page.waitForSelector(".cal-month .cal-chip");
  days = await chipDays(page, "Dentist visit");
  check("the series is still there after a reload", JSON.stringify(days) === JSON.stringify(want), JSON.stringify(days));

  await page.click('.cal-day[data-day="2025-01-08"] .cal-chip');
  await page.waitForSelector("[data-event-details]");
  await page.click("[data-event-details] .cal-danger");
  await page.waitForSelector('[data-choice="this"]');
  check("deleting asks which occurrences", (await page.textContent("#cal-choice-text")) === "This is a recurring event. What would you like to delete?");
  await page.click('[data-choice="this"]');
  await page.waitForFunction(() => !document.querySelector('.cal-day[data-day="2025-01-08"] .cal-chip'));
  days = await chipDays(page, "Dentist visit");
  check("Delete only this event leaves four", JSON.stringify(days) === JSON.stringify(want.filter((d) => d !== "2025-01-08")), JSON.stringify(days));
  const stored = await page.evaluate(`(${runtime}).services.planning.events.list({ profileId: "human" })`);
  check("the date is excluded in the stored series", stored.length === 1 && JSON.stringify(stored[0].excludeDates) === '["2025-01-08"]' &&
    stored[0].recurrence === "FREQ=WEEKLY;BYDAY=MO,WE;COUNT=5", JSON.stringify(stored));

  await page.click('.cal-day[data-day="2025-01-13"] .cal-chip');
  await page.waitForSelector("[data-event-details]");
  const downloading = page.waitForEvent("download");
  await page.click('[data-event-details] button:has-text("Share")');
  const download = await downloading;
  const text = readFileSync(await download.path(), "utf8");
  check("the shared file is named after the title", download.suggestedFilename() === "Dentist visit.ics", download.suggestedFilename());
  check("no line of it is over 75 bytes", text.split("\r\n").every((l) => Buffer.byteLength(l) <= 75));
  const comp = new ICAL.Component(ICAL.parse(text));
  const ev = new ICAL.Event(comp.getFirstSubcomponent("vevent"));
  check("ical.js reads it back", ev.summary === "Dentist visit" && text.includes("DTSTART;TZID=America/New_York:20250101T090000") &&
    text.includes("EXDATE;TZID=America/New_York:20250108T090000"), text);
  await page.click('[data-event-details] button:has-text("Close")');

  await page.click('[data-view="week"]');
  await page.waitForSelector(".cal-time");
  check("the week grid shows the event in its hour", (await page.$$('.cal-column[data-column="2025-01-01"] .cal-block')).length === 1);
  await page.reload();
  await page.waitForSelector(".cal-time");
  check("the week view is kept over a reload", new URL(page.url()).searchParams.get("view") === "week");

  await page.evaluate(`(${runtime}).services.planning.events.create({ title: "Pottery", startTime: "2025-01-20T15:00:00.000Z",
    endTime: "2025-01-20T16:00:00.000Z", profileId: "human" })`);
  await openMonth(page, "2025-01-01");
  await page.waitForSelector('.cal-day[data-day="2025-01-20"] .cal-chip');
  await page.dragAndDrop('.cal-day[data-day="2025-01-20"] .cal-chip', '.cal-day[data-day="2025-01-22"]');
  await page.waitForSelector('.cal-day[data-day="2025-01-22"] .cal-chip');
  const movedTo = (await page.evaluate(`(${runtime}).services.planning.events.list({ profileId: "human" })`)).find((e) => e.title === "Pottery");
  check("dragging an event to another day moves it there", movedTo?.startTime === "2025-01-22T15:00:00.000Z", JSON.stringify(movedTo));

  await page.click('button[aria-expanded]');
  await page.click(".cal-settings summary");
  await page.selectOption('.cal-settings select >> nth=0', "1");
  await page.waitForFunction(() => document.querySelector(".cal-month-head .cal-head")?.textContent === "Mon");
  await page.reload();
  await page.waitForSelector(".cal-month .cal-chip");
  check("a week start on Monday is kept over a reload", (await page.textContent(".cal-month-head .cal-head")) === "Mon");
  await page.focus('.cal-day[data-day="2025-01-01"]');
  await page.keyboard.press("ArrowDown");
  const moved = await page.waitForFunction(() => document.activeElement?.dataset.day === "2025-01-08", null, { timeout: 5000 }).then(() => true, () => false);
  // The move reads the month's data again; the focused day must survive it.
  await page.waitForTimeout(1500);
  await page.keyboard.press("ArrowRight");
  const kept = await page.waitForFunction(() => document.activeElement?.dataset.day === "2025-01-09", null, { timeout: 5000 }).then(() => true, () => false);
  check("arrow keys move between days, and the focus stays once the month is read again", moved && kept,
    String(await page.evaluate(() => document.activeElement?.dataset.day)));

  // Outside calendars, as their sync left them: one that takes changes and
  // a read-only one. A change made here waits for its calendar, and the
  // calendar's refusal is shown until dismissed.
  const planning = `(${runtime}).services.planning`;
  const ids = await page.evaluate(`(async (p) => {
    const account = await p.integrationAccounts.create({ provider: "google", displayName: "Work account", remoteAccountId: "me@example.com",
      canWrite: true });
    const work = await p.calendarSources.create({ name: "Work", kind: "google", color: "#e8590c", accountId: account.id,
      remoteCalendarId: "primary" });
    const team = await p.calendarSources.create({ name: "Team days", kind: "caldav", color: "#1c7ed6", accountId: account.id,
      remoteCalendarId: "team", readOnly: true });
    await p.events.importCalendar({ sourceId: work.id, profileId: "human", events: [{ uid: "r1", title: "Planning sync",
      startTime: "2025-02-10T15:00:00.000Z", endTime: "2025-02-10T16:00:00.000Z" }] });
    await p.events.importCalendar({ sourceId: team.id, profileId: "human", events: [{ uid: "t1", title: "Offsite", allDay: true,
      startTime: "2025-02-12", endTime: "2025-02-12" }] });
    return { work: work.id, team: team.id };
  })(${planning})`);
  const details = async (day) => {
    await page.click(`.cal-day[data-day="${day}"] .cal-chip`);
    await page.waitForSelector("[data-event-details]");
  };
  const closeDetails = async () => {
    await page.click('[data-event-details] button:has-text("Close")');
    await page.waitForSelector("[data-event-details]", { state: "detached" });
  };
  await openMonth(page, "2025-02-01");
  await page.waitForSelector('.cal-day[data-day="2025-02-12"] .cal-chip');
  await details("2025-02-12");
  check("a read-only calendar's event says so and offers no change",
    !!(await page.$("[data-event-details] [data-read-only]")) && !(await page.$('[data-event-details] button:has-text("Edit")')));
  await closeDetails();
  await details("2025-02-10");
  await page.click('[data-event-details] button:has-text("Edit")');
  await page.waitForSelector("[data-event-form]");
  check("an outside calendar's event stays in its calendar", !(await page.$('select[name="sourceId"]')));
  await page.fill('input[name="title"]', "Planning sync, moved");
  await page.click("[data-save-event]");
  await page.waitForSelector("[data-event-form]", { state: "detached" });
  await page.waitForFunction(() => [...document.querySelectorAll(".cal-chip-title")].some((x) => x.textContent === "Planning sync, moved"));
  await details("2025-02-10");
  check("the change waits for the account", (await page.textContent("[data-external-write=waiting]")) === "Waiting for Work account",
    await page.textContent("[data-event-details]"));
  await closeDetails();
  await page.reload();
  await page.waitForSelector('.cal-day[data-day="2025-02-10"] .cal-chip');
  await details("2025-02-10");
  check("and still waits after a reload", !!(await page.$("[data-external-write=waiting]")));
  await closeDetails();
  await page.evaluate(`(async (p) => {
    const [e] = await p.events.pendingExternalWrites();
    await p.events.settleExternalWrite(e.id, { op: e.externalWrite.op, stagedAt: e.externalWrite.stagedAt, ok: false, error: "rate limited" });
  })(${planning})`);
  await page.reload();
  await page.waitForSelector('.cal-day[data-day="2025-02-10"] .cal-chip');
  await details("2025-02-10");
  const refused = await (await page.waitForSelector("[data-external-write=failed]")).textContent();
  check("the calendar's refusal is shown with its reason", refused.startsWith("Work didn't take the last change: rate limited"), refused);
  await page.click("[data-external-write=failed] button");
  await page.waitForSelector("[data-event-details]", { state: "detached" });
  await page.reload();
  await page.waitForSelector('.cal-day[data-day="2025-02-10"] .cal-chip');
  await details("2025-02-10");
  check("a dismissed refusal is gone after a reload", !(await page.$("[data-external-write]")) &&
    (await page.textContent("#cal-details-title")).includes("Planning sync, moved"));
  await closeDetails();

  await page.click("[data-new-event]");
  await page.waitForSelector("[data-event-form]");
  const choices = await page.$$eval('select[name="sourceId"] option', (o) => o.map((x) => x.textContent));
  check("new events may go to Personal or a calendar that takes changes", JSON.stringify(choices) === '["Personal","Work"]', JSON.stringify(choices));
  await page.fill('input[name="title"]', "Lunch with Sam");
  await page.selectOption('select[name="sourceId"]', ids.work);
  await page.click("[data-save-event]");
  await page.waitForSelector("[data-event-form]", { state: "detached" });
  const lunch = (await page.evaluate(`${planning}.events.list({ profileId: "human" })`)).find((e) => e.title === "Lunch with Sam");
  check("an event made for an outside calendar is sent there", lunch?.sourceId === ids.work && lunch?.externalWrite?.op === "create" &&
    lunch.externalWrite.state === "pending", JSON.stringify(lunch));
  await page.click("button[aria-expanded]");
  const side = await page.textContent(`.cal-source[data-source="${ids.team}"]`);
  check("outside calendars are listed, read-only ones marked", side.includes("Team days") && side.includes("Read-only"), side);
  await page.click(`.cal-source[data-source="${ids.work}"] .cal-link`);
  check("a refresh without its integration says why", (await page.textContent(".cal-banner")).includes("Calendar refresh needs its credential-backed integration."));

  check("no page errors and nothing refused by the policy", problems.length === 0, problems.join("\n"));
} catch (e) {
  check("run", false, `${e.stack ?? e}\n${problems.join("\n")}`);
} finally {
  await chromium.close();
  server.close();
}
process.exit(result.failures ? 1 : 0);
