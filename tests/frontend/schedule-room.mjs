// A scheduling link's video room as its guest and owner use it, in Chromium
// run by loopback-only.sh in a network namespace whose only interface is
// loopback: the owner makes a link with a video room in the Calendar; a
// guest without an account books a time, follows "Join the video room"
// from the booked page and waits in the room's lobby; the owner opens the
// booked event, joins the same room from it as its member and lets the
// guest in; both decode each other's video through the room transform
// worker with no frame failing its tag; and neither double saw the room's
// secret.
// Usage: loopback-only.sh node schedule-room.mjs <dist> <web-dir>
import { createRequire } from "node:module";
import { networkInterfaces } from "node:os";
import { dirname, join, resolve } from "node:path";
import { checks } from "./chromium.mjs";

const [dist, webDir] = process.argv.slice(2).map((p) => resolve(p));
const { startDouble } = await import(new URL("../service-double/spawn.mjs", import.meta.url));
const { finalChecks, setUpVault, signInWithCode, visit } = await import(new URL("./admit.mjs", import.meta.url));
const { bookings, guestReady, notice, openLinks, statusOf, until } = await import(new URL("./schedule-steps.mjs", import.meta.url));

const WAIT = { timeout: 60_000 };
const ZONE = "Europe/Berlin";
const result = checks();
const { check } = result;
const errors = [];
const web = await startDouble(["--serve", dist]);
const api = await startDouble(["--strict", "--control", "--verbose", "--engines", join(dirname(dist), "engines-dist"), "--origin", web.url], { captureLog: true });
const require = createRequire(join(webDir, "package.json"));
const { chromium } = require("playwright-core");
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream", "--allow-loopback-in-peer-connection", "--autoplay-policy=no-user-gesture-required"] });

async function profile() {
  const context = await browser.newContext({ timezoneId: ZONE });
  const page = await context.newPage();
  page.on("pageerror", (e) => errors.push(String(e)));
  return page;
}

// The other's picture decodes: a remote tile with a size whose decoded
// frame count keeps growing (after a key change the decoder waits for the
// next key frame, which a loaded machine can hold back for seconds).
async function decodes(page) {
  const remote = "video[data-peer-video]:not([data-peer-video=self])";
  await page.waitForFunction((sel) => [...document.querySelectorAll(sel)].some((v) => v.videoWidth > 0 && v.getVideoPlaybackQuality().totalVideoFrames > 5), remote, WAIT);
  const frames = () => page.$eval(remote, (v) => v.getVideoPlaybackQuality().totalVideoFrames);
  const before = await frames();
  for (const end = Date.now() + 30_000; Date.now() < end; await page.waitForTimeout(500)) if ((await frames()) >= before + 10) return true;
  return false;
}
const stats = (page) => page.evaluate(() => window.__fgEngines.room.stats());

try {
  check("only the loopback interface is there", Object.keys(networkInterfaces()).join() === "lo", Object.keys(networkInterfaces()).join());

  // --- the owner's link, with a video room
  const owner = await profile();
  await owner.goto(web.url + "/");
  await signInWithCode(owner, api, "room-owner@example.test");
  await setUpVault(owner);
  await owner.waitForFunction(() => window.__fgEngines?.workspace?.sync?.status?.()?.initial?.state === "ready", null, { timeout: 90_000 });
  await openLinks(owner, web.url);
  await owner.click("[data-new-link]");
  await owner.fill("input[name=linkName]", "Project kick-off");
  await owner.selectOption("select[name=notice]", "0");
  await owner.check("input[name=videoRoom]");
  await owner.click("[data-save-link]");
  await owner.waitForSelector("[data-link-editor]", { state: "detached" });
  await until("the link published", async () => (await statusOf(owner)).startsWith("Availability up-to-date"), 90_000);
  const address = await owner.inputValue("[data-link-address]");

  // --- the guest books and follows the room link from the booked page
  const guest = await profile();
  await guest.goto(web.url + "/");
  await guest.evaluate((url) => localStorage.setItem("ferngrove_sync_url", url), api.url);
  await guestReady(guest, address);
  await guest.click("[data-schedule-book]");
  await notice(guest);
  check("the guest is booked", (await guest.textContent("[data-phase=booked] h1")) === "You're booked", await guest.innerText("main"));
  const link = await guest.getAttribute("[data-schedule-room]", "href");
  const [, roomId, secret] = /\/meet\/([a-z2-7]{16})#([A-Za-z0-9_-]{43})$/.exec(link ?? "") ?? [];
  check("the booked page offers the link's video room", (await guest.textContent("[data-schedule-room]")) === "Join the video room" && !!secret, String(link));
  const [room] = await Promise.all([guest.context().waitForEvent("page"), guest.click("[data-schedule-room]")]);
  room.on("pageerror", (e) => errors.push(String(e)));
  await room.waitForSelector("text=Enter the name others will see.", WAIT);
  check("the room opens beside the booked page at the link's address", room.url() === link, room.url());
  await room.fill("input[autocomplete=name]", "Grace Guest");
  await room.click("button:has-text('Join')");
  await room.waitForSelector("text=Waiting for someone in the room to let you in.", WAIT);
  check("the guest waits in the room's lobby", true);

  // --- the owner joins from the booked event and lets the guest in
  const title = "Project kick-off with Grace Guest";
  await visit(owner, web.url + "/calendar");
  await until("the booking on the owner's device", async () => (await bookings(owner, title)).events.length > 0, 90_000);
  const day = await owner.evaluate(async (t) => (await window.__fgEngines.workspace.storage.query("events")).find((e) => e.title === t)?.startTime, title);
  await visit(owner, `${web.url}/calendar?view=day&date=${new Date(day).toLocaleDateString("en-CA", { timeZone: ZONE })}`);
  await owner.click(`.cal-block:has-text("${title}")`);
  await owner.waitForSelector("[data-event-details] [data-event-room-join]", WAIT);
  await owner.click("[data-event-room-join]");
  await owner.waitForSelector("[data-call-stage=setup]", WAIT);
  const joined = new URL(owner.url());
  check("the event's Join opens the booked room as its member", joined.pathname === `/rooms/${roomId}` && joined.hash === `#${secret}`, owner.url());
  if (!(await owner.inputValue("input[autocomplete=name]"))) await owner.fill("input[autocomplete=name]", "Olive Owner");
  await owner.click("button:has-text('Join')");
  await owner.waitForSelector("[data-call-stage=in-call]", WAIT);
  await owner.waitForSelector("text=Grace Guest wants to join", WAIT);
  check("the owner is asked to let the booked guest in", true);
  await owner.click(".call-knocks button:has-text('Let in')");
  await room.waitForSelector("[data-call-stage=in-call]", WAIT);
  check("the guest is let in", true);
  check("owner and guest decode each other's video", (await decodes(owner)) && (await decodes(room)));
  check("the tiles carry the guest's name", (await owner.textContent(".call-grid")).includes("Grace Guest"));
  const counted = await Promise.all([owner, room].map(stats));
  check("no frame failed its tag or codec on either side", counted.every((s) => s.dropped.auth === 0 && s.dropped.codec === 0 && s.decrypted > 50 && s.encrypted > 50), JSON.stringify(counted));

  await room.click(".call-controls button:has-text('Leave')");
  await room.waitForSelector("text=You left the room", WAIT);
  await owner.waitForFunction(() => document.querySelector(".call-grid")?.getAttribute("data-peer-count") === "0", null, WAIT);
  check("the guest leaves and the owner sees the room empty", true);

  const log = JSON.stringify((await api.control("GET", "requests")).requests) + api.log() + web.log();
  check("neither double saw the room's secret", !log.includes(secret) && log.includes(`/api/v1/rooms/${roomId}`));
  await finalChecks(check, api, errors);
} catch (e) {
  check("the scenario ran to its end", false, e?.stack ?? String(e));
} finally {
  await browser.close();
  await web.stop();
  await api.stop();
}
process.exit(result.failures ? 1 : 0);
