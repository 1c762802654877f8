// Scheduling links end to end in Debian's Chromium against the service
// double (strict, running the store engine's service side): the owner makes
// and publishes a link in the Calendar of one profile; a guest in a profile
// of its own, in another time zone, sees the open times by day in its zone,
// is told what is wrong with a booking, books, and after a reload no longer
// sees the time; every answer of the service to a claim shows its text; the
// booking becomes exactly one event (with its person and participation) on
// both of the owner's devices; the link's video room is the same room link
// on the guest's booked page and in the owner's event, a room with a lobby;
// revoking ends the link for the guest; and the double never saw the link's
// secret or the room's.
// Usage: node schedule.mjs <dist> <web-dir>
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { checks } from "./chromium.mjs";

const [dist, webDir] = process.argv.slice(2);
const { startDouble } = await import(new URL("../service-double/spawn.mjs", import.meta.url));
const { finalChecks, setUpVault, signInWithCode, unlockVault, visit } = await import(new URL("./admit.mjs", import.meta.url));
const { bookings, guestReady, notice, openLinks, statusOf, until } = await import(new URL("./schedule-steps.mjs", import.meta.url));

const engines = join(dirname(resolve(dist)), "engines-dist");
const web = await startDouble(["--serve", dist]);
const api = await startDouble(["--strict", "--control", "--verbose", "--engines", engines, "--origin", web.url], { captureLog: true });
const EMAIL = "owner@example.test";
const OWNER_ZONE = "America/New_York";
const GUEST_ZONE = "Asia/Tokyo";
const result = checks();
const check = result.check;
const errors = [];
const require = createRequire(join(resolve(webDir), "package.json"));
const { chromium } = require("playwright-core");
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync"] });

async function profile(timezoneId) {
  const context = await browser.newContext({ timezoneId });
  const page = await context.newPage();
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("dialog", (d) => { errors.push(`unexpected dialog: ${d.message()}`); void d.dismiss(); });
  return page;
}


const ready = (page) => page.waitForFunction(() => window.__fgEngines?.workspace?.sync?.status?.()?.initial?.state === "ready", null, { timeout: 90_000 });
try {
  // --- the owner's first device: a link made, published, kept over a reload
  const a = await profile(OWNER_ZONE);
  await a.goto(web.url + "/");
  await signInWithCode(a, api, EMAIL);
  await setUpVault(a);
  await ready(a);
  await openLinks(a, web.url);
  check("the panel says there are no links yet", (await a.textContent("[data-no-links]"))?.includes("No scheduling links yet.") === true);
  await a.click("[data-new-link]");
  await a.waitForSelector("[data-link-editor]");
  check("a new link has no hours on Sunday", (await a.textContent("[data-weekday-hours='0'] [data-no-hours]")) === "No hours set");
  check("the video room option is offered, off, with what it does",
    (await a.isEnabled("input[name=videoRoom]")) && !(await a.isChecked("input[name=videoRoom]"))
    && (await a.textContent("#cal-room-note")) === "One encrypted room serves every booking, and each guest waits until you admit them.");
  check("calendar blocking is offered and on", (await a.isChecked("input[name=blockBusy]")) && (await a.textContent("[data-link-editor]"))?.includes("Hide times you’re busy") === true);
  await a.click("[data-save-link]");
  check("a link without a name is not saved", (await a.textContent("[data-link-error]")) === "Give the link a name.");
  await a.fill("input[name=linkName]", "Intro call");
  await a.selectOption("select[name=notice]", "0");
  await a.check("input[name=videoRoom]");
  await a.click("[data-save-link]");
  await a.waitForSelector("[data-link-editor]", { state: "detached" });
  const published = await until("the link published", async () => (await statusOf(a)).startsWith("Availability up-to-date") && statusOf(a))
    .catch(async (e) => {
      const why = await a.evaluate(async () => {
        const sc = window.__fgEngines.workspace.services.scheduling;
        const [l] = await sc.links();
        return sc.publish(l.id).then(() => "published", (err) => String(err?.stack ?? err));
      });
      throw new Error(`${e.message}: ${await a.textContent("[data-scheduling-panel]")} (${why}) ${JSON.stringify(await api.control("GET", "violations"))}`);
    });
  check("the link says its availability is up to date", /^Availability up-to-date · (just now|1 min ago)$/.test(published), published);
  const address = await a.inputValue("[data-link-address]");
  const secret = address.split("#")[1];
  check("the address is the booking page with the secret in its fragment",
    address.startsWith(`${web.url}/schedule/`) && /^[A-Za-z0-9_-]{43}$/.test(secret), address);
  await a.reload();
  await openLinks(a, web.url);
  check("the link and its status are kept over a reload", (await a.textContent("[data-link-name]"))?.includes("Intro call") === true
    && (await statusOf(a)).startsWith("Availability up-to-date"), await statusOf(a));

  // --- the owner's second device
  const b = await profile(OWNER_ZONE);
  await b.goto(web.url + "/");
  await signInWithCode(b, api, EMAIL);
  await unlockVault(b);
  await ready(b);
  await until("the link on the second device", async () => {
    await openLinks(b, web.url);
    return (await b.$("[data-link]")) !== null;
  }, 90_000);

  // --- the guest: times by day in its own zone, refusals, a booking
  const g = await profile(GUEST_ZONE);
  await g.goto(web.url + "/");
  await g.evaluate((url) => localStorage.setItem("ferngrove_sync_url", url), api.url);
  await g.goto(address);
  await g.waitForSelector("[data-schedule-guest][data-phase=ready] [data-slot]");
  check("the guest sees the link's name", (await g.textContent("[data-schedule-name]")) === "Intro call");
  const grouping = await g.$$eval("[data-day]", (days) => days.slice(0, 3).map((d) => ({
    day: d.getAttribute("data-day"), slots: [...d.querySelectorAll("[data-slot]")].map((s) => ({ start: s.getAttribute("data-start"), time: s.getAttribute("data-time") })),
  })));
  const tokyo = (iso) => new Intl.DateTimeFormat("en-CA", { timeZone: GUEST_ZONE, year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", hourCycle: "h23" })
    .format(new Date(iso)).replace(", ", " ");
  check("slots are grouped by their day and time in the guest's zone", grouping.length > 0 && grouping.every((d) => d.slots.every((s) => tokyo(s.start) === `${d.day} ${s.time}`)),
    JSON.stringify(grouping[0]));
  check("New York's 09:00 reads as 23:00 in Tokyo", grouping.some((d) => d.slots.some((s) => s.time === "23:00")), JSON.stringify(grouping.map((d) => d.slots[0])));

  await guestReady(g, address, { email: "grace@example" });
  await g.click("[data-schedule-book]");
  check("a booking the engine refuses names the problem", (await notice(g)) === "The email address is not valid.");
  await g.fill("input[name=email]", "grace@example.org");
  await g.fill("textarea[name=note]", "n".repeat(1001));
  await g.click("[data-schedule-book]");
  check("a note over the limit asks to be shortened", (await notice(g)) === "Your note is too long. Please shorten it.");

  // Every answer of the service, one at a time, from a fault of the double.
  const slug = address.split("/schedule/")[1].split("#")[0];
  const claims = `/api/v1/schedule/${slug}/claims`;
  const answers = [
    [409, "snapshot_stale", "Availability just changed. Please pick a time again."],
    [409, "slot_unavailable", "That time was just taken. Please pick another."],
    [409, "slot_unknown", "That time was just taken. Please pick another."],
    [429, "rate_limited", "Too many requests right now. Please wait a moment and try again."],
    [507, "capacity_reached", "This link can't take more bookings right now. Please try again later."],
    [413, "booking_too_large", "Your note is too long. Please shorten it."],
    [403, "turnstile_rejected", "We couldn't verify you're human. Please try again."],
    [500, "fault", "Something went wrong on our side. Please try again."],
    [410, "link_revoked", "This booking link is no longer available."],
  ];
  for (const [status, code, text] of answers) {
    await guestReady(g, address);
    await api.control("POST", "faults", { method: "POST", path: claims, times: 1, status, code });
    await g.click("[data-schedule-book]");
    const shown = await notice(g);
    check(`a claim answered ${status} ${code} says so`, shown === text, shown);
  }
  await api.control("DELETE", "faults");
  await api.control("POST", "config", { botCheck: true });
  await guestReady(g, address);
  await g.click("[data-schedule-book]");
  check("a claim without the bot check asks again", (await notice(g)) === "We couldn't verify you're human. Please try again.");
  await api.control("POST", "config", { botCheck: false });

  // Two guests on the same time: the first books, the second is told.
  const g2 = await (await g.context().newPage());
  g2.on("pageerror", (e) => errors.push(String(e)));
  await guestReady(g2, address);
  await guestReady(g, address, { note: "Looking forward to it" });
  const picked = await g.getAttribute("[data-slot][aria-pressed=true]", "data-slot");
  await g.click("[data-schedule-book]");
  await notice(g);
  check("the guest is booked", (await g.textContent("[data-phase=booked] h1")) === "You're booked"
    && (await g.textContent("[data-schedule-booked]"))?.startsWith("Intro call on "), await g.innerText("main"));
  const guestRoom = await g.getAttribute("[data-schedule-room]", "href").catch(() => null);
  const [, roomId, roomSecret] = /\/meet\/([a-z2-7]{16})#([A-Za-z0-9_-]{43})$/.exec(guestRoom ?? "") ?? [];
  check("the booked guest is given the link's video room", guestRoom?.startsWith(`${web.url}/meet/`) === true && !!roomSecret, String(guestRoom));
  const room = await fetch(`${api.url}/api/v1/rooms/${roomId}`).then((r) => r.json());
  check("the room is one the service made, with a lobby guests wait in", room.roomId === roomId && room.lobby === true, JSON.stringify(room));
  await g2.click("[data-schedule-book]");
  // An owner's device that takes the booking publishes its times again; a
  // claim made against the times before that is told they changed.
  const told = await notice(g2);
  check("a second guest on the same time is told it was taken", ["That time was just taken. Please pick another.",
    "Availability just changed. Please pick a time again."].includes(told), told);
  // The notice shows as the times are read again.
  check("the second guest's times no longer offer it",
    await g2.waitForSelector(`[data-slot="${picked}"]`, { state: "detached", timeout: 15_000 }).then(() => true, () => false));
  await g.reload();
  await g.waitForSelector("[data-schedule-guest][data-phase=ready] [data-slot]");
  check("after a reload the booked time is gone", (await g.$(`[data-slot="${picked}"]`)) === null);

  // --- the booking on both of the owner's devices, once
  const title = "Intro call with Grace Guest";
  for (const [name, page] of [["first", a], ["second", b]]) {
    await visit(page, web.url + "/calendar");
    await until(`the booking on the ${name} device`, async () => (await bookings(page, title)).events.length > 0, 90_000).catch(async (e) => {
      // What the device holds of the link and of the sync, and what the
      // service holds of the claims: which way the booking should have come.
      const held = await page.evaluate(async () => {
        const w = window.__fgEngines.workspace;
        const links = (await w.storage.query("schedulingLinks")).map((l) => ({ id: l.id, claimsSeen: l.claimsSeen, publishedVersion: l.publishedVersion, updatedAt: l.updatedAt }));
        const st = w.sync.status();
        const events = (await w.storage.query("events")).filter((e) => !e.deleted).map((e) => ({ id: e.id, title: e.title, updatedAt: e.updatedAt }));
        return { links, events: events.slice(-5), halted: st.halted, models: st.models.filter((m) => ["events", "schedulingLinks"].includes(m.collection)),
          initial: st.initial, visible: document.visibilityState, at: location.pathname };
      }).catch((err) => ({ unreadable: String(err) }));
      const requests = api.log().split("\n").filter((l) => /schedule|sync/.test(l)).slice(-60).join("\n");
      throw new Error(`${e.message}; the device holds ${JSON.stringify(held)}; the service's last requests:\n${requests}`);
    });
  }
  // Let both devices exchange what each wrote.
  await a.evaluate(() => window.__fgEngines.workspace.sync.requestSync());
  await b.evaluate(() => window.__fgEngines.workspace.sync.requestSync());
  await a.evaluate(() => window.__fgEngines.workspace.sync.requestSync());
  const onA = await bookings(a, title);
  const onB = await bookings(b, title);
  check("the booking is exactly one event on the first device, with its person and accepted participation",
    onA.events.length === 1 && onA.persons.join() === "Grace Guest" && onA.participations.join() === "accepted", JSON.stringify(onA));
  check("the same one event on the second device", onB.events.length === 1 && onB.events[0] === onA.events[0], JSON.stringify(onB));
  await openLinks(a, web.url);
  const day = await a.evaluate(async (t) => (await window.__fgEngines.workspace.storage.query("events")).find((e) => e.title === t)?.startTime, title);
  await visit(a, `${web.url}/calendar?view=day&date=${new Date(day).toLocaleDateString("en-CA", { timeZone: OWNER_ZONE })}`);
  const shown = await a.waitForFunction((t) => document.querySelector(".cal-screen")?.innerText.includes(t), title, { timeout: 30_000 }).then(() => true, () => false);
  check("the booked event shows in the owner's calendar", shown, await a.innerText(".cal-screen").catch(() => ""));
  const rooms = await Promise.all([a, b].map((p) => p.evaluate(async (t) =>
    (await window.__fgEngines.workspace.storage.query("events")).filter((e) => e.title === t).map((e) => `${e.meetingRoomId} ${e.meetingUrl}`).join(), title)));
  check("the booked event holds the guest's room link on both devices", rooms.every((r) => r === `${roomId} ${guestRoom}`), JSON.stringify(rooms));
  await a.click(`.cal-block:has-text("${title}")`);
  await a.waitForSelector("[data-event-details] [data-event-room]");
  const ownerRoom = await a.inputValue("[data-event-room-link]");
  const join = await a.getAttribute("[data-event-room-join]", "href");
  check("the owner's event shows the same room link for guests", ownerRoom === guestRoom, ownerRoom);
  check("the owner joins the same room here, as its member", join?.startsWith(`/rooms/${roomId}?`) === true && join.endsWith(`#${roomSecret}`), String(join));
  await a.keyboard.press("Escape");

  // --- revoking ends the link
  await openLinks(a, web.url);
  await a.click("[data-revoke-link]");
  await a.click("[data-confirm-answer=ok]");
  await until("the revoked line", async () => (await statusOf(a)) === "Revoked — the link no longer works");
  check("the link says it was revoked", true);
  await g.goto("about:blank");
  await g.goto(address);
  check("the guest's page says the link is no longer available", (await notice(g)) === "This booking link is no longer available.");

  const log = JSON.stringify((await api.control("GET", "requests")).requests) + api.log() + web.log();
  check("neither double's log holds the link's secret", !log.includes(secret) && log.includes(`/api/v1/schedule/${slug}`));
  check("nor the room's secret", !!roomSecret && !log.includes(roomSecret) && log.includes("/api/v1/rooms"));
  // The link and the booked event reach the service only as sealed records.
  const held = await Promise.all(["events", "schedulingLinks"].map((c) => api.control("GET", `sync/log?email=${encodeURIComponent(EMAIL)}&collection=${c}`)));
  check("the synced link and event hold no room secret the service could read",
    held.every((h) => h.facts?.length > 0) && !JSON.stringify(held).includes(roomSecret) && !JSON.stringify(held).includes(roomId),
    JSON.stringify(held.map((h) => h.facts?.length)));
  await finalChecks(check, api, errors);
} catch (e) {
  check("the scenario ran to its end", false, e?.stack ?? String(e));
  console.log(api.log().split("\n").filter((l) => /schedule/.test(l) && !/coverage|claims 200/.test(l)).slice(-30).join("\n"));
} finally {
  await browser.close();
  await web.stop();
  await api.stop();
}
process.exit(result.failures ? 1 : 0);
