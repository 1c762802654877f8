// The steps the scheduling suites share in Chromium: the owner's links
// panel in the Calendar, the guest's booking page with a time picked and
// the form filled, and what the page then says.
import { visit } from "./admit.mjs";

export async function until(what, fn, ms = 60_000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 300));
  }
}

export const statusOf = (page) => page.textContent("[data-link-status]").then((t) => t?.trim() ?? "");

export async function openLinks(page, webUrl) {
  await visit(page, webUrl + "/calendar");
  await page.waitForSelector("[data-scheduling-toggle]");
  await page.click("[data-scheduling-toggle]");
  await page.waitForSelector("[data-scheduling-panel] [data-new-link], [data-scheduling-panel] [data-link]");
}

// The guest's page, fresh, with the first open time picked and the form filled.
// (A load of the same address would only move to its fragment.)
export async function guestReady(page, address, { email = "grace@example.org", note = "" } = {}) {
  await page.goto("about:blank");
  await page.goto(address);
  await page.waitForSelector("[data-schedule-guest][data-phase=ready] [data-slot], [data-schedule-failure]");
  if (!(await page.$("[data-slot]"))) throw new Error(`the booking page shows no times: ${await page.innerText("main")}`);
  await page.click("[data-slot] >> nth=0");
  await page.fill("input[name=name]", "Grace Guest");
  await page.fill("input[name=email]", email);
  await page.fill("textarea[name=note]", note);
}

export const notice = (page) => page.waitForSelector("[data-schedule-notice], [data-schedule-failure], [data-schedule-booked]").then((el) => el.innerText());

// The events titled `title`, with the participations and persons a booking
// made for them.
export const bookings = (page, title) => page.evaluate(async (t) => {
  const w = window.__fgEngines.workspace;
  const events = (await w.storage.query("events")).filter((e) => !e.deleted && e.title === t);
  const parts = (await w.storage.query("participations")).filter((p) => !p.deleted && events.some((e) => e.id === p.eventId));
  const persons = (await w.storage.query("persons")).filter((p) => !p.deleted && parts.some((x) => x.personId === p.id));
  return { events: events.map((e) => e.id), participations: parts.map((p) => p.status), persons: persons.map((p) => p.name) };
}, title);
