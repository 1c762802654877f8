// Scheduling links in the real window: the automation copy under
// WebKitWebDriver, signed in to the service double (which runs the store
// engine's service side), makes a link in the Calendar, publishes it (the
// service then serves its sealed times), keeps it over a reload, and
// takes a booking made by a guest in Chromium, whose booked page gives the
// link's video room and whose event offers the owner that room, which the
// window cannot join (calls need a browser), and revokes it (the service
// then answers 410); the double never saw the link's secret or the room's.
// Usage: node schedule-webdriver.mjs <WebKitWebDriver> <ferngrove-automation> <dist> <web-dir>
import { dirname, join, resolve } from "node:path";
import { checker } from "./support/driver.mjs";
import { launchChromium } from "./chromium.mjs";
import { guestReady, notice } from "./schedule-steps.mjs";
import { openInWindow, windowOnDouble, windowSteps } from "./window-admit.mjs";

const [driverBin, app, dist, webDir] = process.argv.slice(2);
const { startDouble } = await import(new URL("../service-double/spawn.mjs", import.meta.url));
const PASSPHRASE = "a passphrase for the tests";

const result = checker();
const { check } = result;
let signedIn;
let chromium;
const web = await startDouble(["--serve", dist]);
try {
  signedIn = await windowOnDouble(driverBin, app, {
    prefix: "fg-schedule-wd-", email: "window-schedule@example.test", passphrase: PASSPHRASE, env: { TZ: "Europe/Berlin" },
    doubleArgs: ["--strict", "--control", "--verbose", "--engines", join(dirname(resolve(dist)), "engines-dist"), "--origin", web.url], doubleOptions: { captureLog: true },
  });
  const { api, driven } = signedIn;
  const { exec, until } = driven;
  const js = JSON.stringify;
  const { fill, press, shows } = windowSteps(driven);
  const click = (sel) => until(`const e = document.querySelector(${js(sel)}); if (!e || e.disabled) return null; e.click(); return true;`, sel);
  const text = (sel) => exec(`return document.querySelector(${js(sel)})?.textContent?.trim() ?? null;`);
  const statusIs = (prefix) => until(`const t = document.querySelector("[data-link-status]")?.textContent?.trim() ?? "";
    return t.startsWith(${js(prefix)}) ? t : null;`, `the status ${prefix}`, 60_000);

  await until(`const s = window.__fgEngines?.workspace?.sync?.status?.(); return s?.initial?.state === "ready" ? true : null;`, "the window's sync", 120_000);

  const openLinks = async () => {
    await exec(`history.pushState(null, "", "/calendar"); dispatchEvent(new PopStateEvent("popstate")); return true;`);
    await click("[data-scheduling-toggle]");
    await shows("[data-scheduling-panel] [data-new-link]");
  };
  await openLinks();
  await shows("[data-no-links]");
  check("the window's calendar has no links yet", (await text("[data-no-links]")) === "No scheduling links yet.");
  await click("[data-new-link]");
  await shows("[data-link-editor]");
  check("the editor says Sunday has no hours", (await text("[data-weekday-hours='0'] [data-no-hours]")) === "No hours set");
  await fill("input[name=linkName]", "Window office hours");
  await click("input[name=videoRoom]");
  await click("[data-save-link]");
  const published = await statusIs("Availability up-to-date");
  check("the link is published from the window", /^Availability up-to-date · (just now|1 min ago)$/.test(published), published);
  const address = await exec(`return document.querySelector("[data-link-address]").value;`);
  const [, slug, secret] = /\/schedule\/([A-Za-z0-9_-]{22})#([A-Za-z0-9_-]{43})$/.exec(address) ?? [];
  check("the address is a booking page with its secret in the fragment", !!slug && address.startsWith("https://"), address);
  const seed = await fetch(`${api.url}/api/v1/schedule/${slug}`);
  const body = await seed.json();
  check("the service serves the link's sealed times", seed.status === 200 && body.version === 1 && body.openSlotIds.length > 0, JSON.stringify(body).slice(0, 200));

  await driven.reload();
  const reopened = await until(`if (window.__fgEngines?.workspace?.sync?.status?.()?.initial?.state === "ready") return "ready";
    return document.querySelector("[data-admission=vault-unlock] input[name=passphrase]") ? "unlock" : null;`, "the reloaded workspace or the vault", 120_000);
  if (reopened === "unlock") {
    await fill("[data-admission=vault-unlock] input[name=passphrase]", PASSPHRASE);
    await press("Unlock");
    await until(`return window.__fgEngines?.workspace?.sync?.status?.()?.initial?.state === "ready" ? true : null;`, "the unlocked workspace", 120_000);
  }
  await openLinks();
  await shows("[data-link]");
  check("the link and its status are kept over a reload", (await text("[data-link] strong")) === "Window office hours"
    && (await text("[data-link-status]"))?.startsWith("Availability up-to-date"), await text("[data-link-status]"));

  // A guest books in Chromium: the booked page gives the link's video
  // room, and the owner's booked event offers that room, which the window
  // cannot join: it says calls need a browser.
  chromium = await launchChromium(webDir);
  const guest = chromium.browser.pages()[0] ?? (await chromium.browser.newPage());
  await guest.goto(web.url + "/");
  await guest.evaluate((url) => localStorage.setItem("ferngrove_sync_url", url), api.url);
  const booking = new URL(address);
  await guestReady(guest, `${web.url}${booking.pathname}${booking.hash}`);
  await guest.click("[data-schedule-book]");
  await notice(guest);
  const guestRoom = await guest.getAttribute("[data-schedule-room]", "href").catch(() => null);
  const [, roomId, roomSecret] = /\/meet\/([a-z2-7]{16})#([A-Za-z0-9_-]{43})$/.exec(guestRoom ?? "") ?? [];
  check("the guest booked from a browser is given the link's video room", !!roomSecret && (await guest.textContent("[data-schedule-room]")) === "Join the video room",
    String(guestRoom) + " " + (await guest.innerText("main")));
  const base = await exec(`return location.protocol + "//" + location.host;`);
  const title = "Window office hours with Grace Guest";
  await openInWindow(driven, `${base}/calendar`, "[data-scheduling-toggle]");
  let start = null;
  for (const end = Date.now() + 90_000; !start && Date.now() < end; await new Promise((r) => setTimeout(r, 1000))) {
    start = await driven.run(`return (await window.__fgEngines.workspace.storage.query("events")).find((e) => !e.deleted && e.title === ${js(title)})?.startTime ?? null;`);
  }
  check("the booking reaches the window as an event", typeof start === "string", JSON.stringify(start));
  const date = new Date(start).toLocaleDateString("en-CA", { timeZone: "Europe/Berlin" });
  await openInWindow(driven, `${base}/calendar?view=day&date=${date}`, ".cal-block");
  await until(`const b = [...document.querySelectorAll(".cal-block")].find((e) => e.textContent.includes(${js(title)}));
    if (!b) return null; b.click(); return true;`, "the booked event's block");
  await click("[data-event-details] [data-event-room-join]");
  await shows("[data-calls-unavailable]", 60_000);
  const unavailable = await exec(`const u = document.querySelector("[data-calls-unavailable]");
    return [location.pathname, location.hash, u.querySelector("h1").textContent, [...u.querySelectorAll("button")].map((b) => b.textContent).join()];`);
  check("the event's room says in the window that calls need a browser, and offers one",
    unavailable[0] === `/rooms/${roomId}` && unavailable[1] === `#${roomSecret}` && unavailable[2] === "Calls need a browser" && unavailable[3] === "Open in browser",
    JSON.stringify(unavailable));
  await openLinks();
  await shows("[data-link]");

  await click("[data-revoke-link]");
  await click("[data-confirm-answer=ok]");
  check("the window says the link is revoked", (await statusIs("Revoked")) === "Revoked — the link no longer works");
  check("the service answers 410 for the revoked link", (await fetch(`${api.url}/api/v1/schedule/${slug}`)).status === 410);
  const log = JSON.stringify((await api.control("GET", "requests")).requests) + api.log();
  check("the double's log never holds the link's secret", !!secret && !log.includes(secret) && log.includes(`/api/v1/schedule/${slug}`));
  check("nor the room's", !!roomSecret && !log.includes(roomSecret) && log.includes("/api/v1/rooms"));
} catch (e) {
  check("the scenario ran to its end", false, e?.stack ?? String(e));
} finally {
  await chromium?.close().catch(() => undefined);
  await signedIn?.close();
  await web.stop();
}
process.exit(result.failures ? 1 : 0);
