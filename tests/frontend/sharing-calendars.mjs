// Shared calendars and invitations end to end in Debian's Chromium against
// the service double (strict mode): Ada and Bob connect; Ada makes a new
// shared calendar "Team" with Bob as an editor and puts three events in it,
// telling the others of the first. Bob sees them; he may leave the
// calendar but is offered no delete for everyone. Ada stops sharing: its
// three events are in her Personal calendar, over a reload, and leave
// Bob's. Then Ada invites Bob to two events from the event form by sealed
// message: the first while the service refuses the send (the undeliverable
// text), the second while Bob's mailbox acknowledgement is lost once, so
// it reaches him twice. He sees one shared event, accepts it and has one
// event, also after a reload.
// Usage: node sharing-calendars.mjs <dist> <web-dir>
import { connectAdaAndBob, connectSuite, WAIT } from "./connect-suite.mjs";

const [dist, webDir] = process.argv.slice(2);
const { unlockIfAsked, visit } = await import(new URL("./admit.mjs", import.meta.url));
const suite = await connectSuite(dist, webDir);
const { web, api, check } = suite;
const LONG = { timeout: 90_000 };
const MONTH = "2031-03-01";

const chips = (page, title) => page.$$eval(".cal-chip-title", (els, t) => els.filter((e) => e.textContent === t).length, title);
async function openCalendar(page) {
  await visit(page, `${web.url}/calendar?view=month&date=${MONTH}`);
  await page.waitForSelector(".cal-month", WAIT);
  if (!(await page.$(".cal-side"))) await page.click(".cal-toolbar button:has-text('Filters')");
  await page.waitForSelector("[data-shared-calendars]", WAIT);
}
const banner = (page, text) => page.waitForSelector(`.cal-banner:has-text("${text}")`, WAIT);

async function newEvent(page, { title, day, calendar }) {
  await page.click("[data-new-event]");
  await page.waitForSelector("[data-event-form]", WAIT);
  await page.fill('input[name="title"]', title);
  await page.fill('input[name="startDay"]', day);
  await page.fill('input[name="endDay"]', day);
  if (calendar) await page.selectOption('select[name="sourceId"]', { label: calendar });
}

await suite.run(async () => {
  const ada = await suite.person("ada@example.test");
  const bob = await suite.person("bob@example.test");

  await connectAdaAndBob(web.url, ada, bob);

  // A new shared calendar with Bob as an editor.
  await openCalendar(ada);
  await ada.click("[data-new-shared]");
  await ada.fill("[data-share-dialog] input[name=calendarName]", "Team");
  await ada.check("[data-share-dialog] label:has-text('Bob Builder') input", WAIT);
  await ada.selectOption("[data-share-dialog] select[aria-label='Role for Bob Builder']", "editor");
  await ada.click("[data-share-dialog] button:has-text('Create')");
  await banner(ada, "Team: invitation sent");
  await ada.waitForSelector("[data-shared-calendars] .cal-source:has-text('Team')", WAIT);
  check("the new shared calendar is listed with its owner's role", (await ada.textContent("[data-shared-calendars] .cal-source")).includes("Owner"));

  // Three events in it; the others are told of the first.
  const days = ["2031-03-04", "2031-03-11", "2031-03-18"];
  for (const [i, day] of days.entries()) {
    await newEvent(ada, { title: `Standup ${i + 1}`, day, calendar: "Team" });
    await ada.click("[data-save-event]");
    await ada.waitForSelector("#cal-choice-title:has-text('Tell the others in Team')", WAIT);
    await ada.click(i === 0 ? '[data-choice="notify"]' : '[data-choice="skip"]');
    await ada.waitForSelector(`.cal-day[data-day="${day}"] .cal-chip-title:text-is("Standup ${i + 1}")`, WAIT);
  }
  check("the shared calendar shows its three events", true);

  await openCalendar(bob);
  await bob.waitForSelector("[data-shared-calendars] .cal-source:has-text('Team')", LONG);
  await bob.waitForFunction(() => document.querySelectorAll(".cal-chip-title").length >= 3 &&
    ["Standup 1", "Standup 2", "Standup 3"].every((t) => [...document.querySelectorAll(".cal-chip-title")].some((e) => e.textContent === t)), null, LONG);
  check("Bob sees the calendar's events", true);
  const bobRow = await bob.textContent("[data-shared-calendars] .cal-source:has-text('Team')");
  check("Bob, an editor, may leave but not delete it for everyone", bobRow.includes("Leave…") && !bobRow.includes("Delete…") && !bobRow.includes("Stop sharing…"), bobRow);
  await visit(bob, web.url + "/connect");
  await bob.click("[data-conversation]", WAIT);
  await bob.waitForSelector(".connect-bubble:has-text('Added “Standup 1” to Team.')", LONG);
  check("the others were told of the first event", true);

  // Stop sharing: the events come into Personal.
  await openCalendar(ada);
  await ada.click("[data-shared-calendars] .cal-source:has-text('Team') button:has-text('Stop sharing…')");
  const asked = await ada.waitForSelector("#cal-choice-text", WAIT).then((e) => e.textContent());
  check("stopping asks with the calendar's sentence", asked === "Team becomes part of Personal, so you keep its events. It leaves the devices of everyone else in it.", asked);
  await ada.click('[data-choice="stop"]');
  await banner(ada, "Its 3 events are in Personal now.");
  check("stopping says where the events went", true);
  await ada.reload();
  await unlockIfAsked(ada);
  await openCalendar(ada);
  await ada.waitForFunction(() => ["Standup 1", "Standup 2", "Standup 3"].every((t) => [...document.querySelectorAll(".cal-chip-title")].some((e) => e.textContent === t)), null, WAIT);
  check("after a reload Ada keeps the three events, and Team is no longer shared",
    !(await ada.$("[data-shared-calendars] .cal-source:has-text('Team')")));
  // Hiding Personal hides them: that is where they are.
  const personal = ".cal-side label.cal-check:has-text('Personal') input";
  await ada.uncheck(personal);
  await ada.waitForFunction(() => ![...document.querySelectorAll(".cal-chip-title")].some((e) => e.textContent.startsWith("Standup")), null, WAIT);
  await ada.check(personal);
  await ada.waitForSelector(`.cal-day[data-day="${days[0]}"] .cal-chip-title:text-is("Standup 1")`, WAIT);
  check("the calendar's events are in Personal now", true);
  await openCalendar(bob);
  await bob.waitForFunction(() => ![...document.querySelectorAll(".cal-chip-title")].some((e) => e.textContent.startsWith("Standup")), null, LONG);
  check("the calendar and its events leave Bob's devices", !(await bob.$("[data-shared-calendars] .cal-source:has-text('Team')")));

  // An invitation whose message the service refuses.
  await openCalendar(ada);
  await newEvent(ada, { title: "Tea", day: "2031-03-20" });
  await ada.check("[data-participants] label:has-text('Bob Builder') input", WAIT);
  const label = await ada.textContent("[data-save-event]");
  check("the save button names the channel", label.trim() === "Send message & save", label);
  check("and saving without notifying is offered", !!(await ada.$("[data-save-quietly]")));
  await api.control("POST", "faults", { method: "POST", path: "/api/v1/messaging/send", status: 503, code: "unavailable" });
  await ada.click("[data-save-event]");
  await banner(ada, "Event and participants saved, but message invitation delivery could not be confirmed. Check before retrying.");
  check("an undelivered invitation says so after the save", true);

  // One delivered twice: the acknowledgement of Bob's mailbox is lost once.
  await visit(bob, web.url + "/connect");
  await bob.click("[data-conversation]", WAIT);
  await api.control("DELETE", "requests");
  await api.control("POST", "faults", { method: "POST", path: "/api/v1/messaging/mailbox/ack", status: 503, code: "unavailable" });
  await openCalendar(ada);
  await newEvent(ada, { title: "Lunch", day: "2031-03-21" });
  await ada.check("[data-participants] label:has-text('Bob Builder') input", WAIT);
  await ada.click("[data-save-event]");
  await ada.waitForSelector(`.cal-day[data-day="2031-03-21"] .cal-chip-title:text-is("Lunch")`, WAIT);
  const acks = async () => (await api.control("GET", "requests?path=/api/v1/messaging/mailbox/ack")).requests.map((r) => r.status);
  const deadline = Date.now() + 90_000;
  let seen = [];
  while (Date.now() < deadline) {
    seen = await acks();
    if (seen.includes(503) && seen.lastIndexOf(200) > seen.indexOf(503)) break;
    await new Promise((r) => setTimeout(r, 250));
  }
  check("the invitation came to Bob again after a lost acknowledgement", seen.includes(503) && seen.lastIndexOf(200) > seen.indexOf(503), JSON.stringify(seen));
  const invite = ".connect-bubble:has([data-shared-event]:has-text('Lunch'))";
  await bob.waitForSelector(invite, LONG).catch(async (e) => {
    const shown = await bob.$eval(".connect-messages", (el) => el.innerText).catch(() => "(no chat)");
    throw new Error(`${e.message}\nBob's chat shows:\n${shown}`);
  });
  check("Bob's chat shows who shared it", (await bob.textContent(invite)).includes("Ada Lovelace shared an event"));
  check("and shows it once", (await bob.$$(invite)).length === 1);
  await bob.click(`${invite} button:has-text('Accept')`);
  await bob.waitForSelector(`${invite} [data-answer=accepted]:has-text('Added to calendar')`, WAIT);
  await bob.reload();
  await unlockIfAsked(bob);
  await bob.click("[data-conversation]", WAIT);
  await bob.waitForSelector(`${invite} [data-answer=accepted]`, WAIT);
  check("the acceptance is kept over a reload, with no Accept offered again", !(await bob.$(`${invite} button:has-text('Accept')`)));
  await openCalendar(bob);
  await bob.waitForSelector(`.cal-day[data-day="2031-03-21"] .cal-chip-title:text-is("Lunch")`, WAIT);
  check("the accepted invitation is one event in Bob's calendar", (await chips(bob, "Lunch")) === 1, String(await chips(bob, "Lunch")));
});
