// Connect in the real window (its automation copy under WebKitWebDriver,
// keys in the native encrypted database and the account keychain) with a
// Chromium profile of another account, through the service double: the
// window makes a link, the browser asks, the window accepts, they write to
// each other over the signal socket, the browser sends an image the window
// opens, the window records a voice message from its mock microphone
// (transcribed by the small test speech model) that the browser receives,
// the window likes the browser's timeline post, and the window's chat,
// image and recording included, is still there after a restart. Then the
// window starts a video call: it has no WebRTC, so it says calls need a
// browser, while the browser joins the room and the chat goes on.
// Usage: node connect-webdriver.mjs <WebKitWebDriver> <ferngrove-automation> <dist> <web-dir> <speech-tiny-model>
import { join } from "node:path";
import { appHome, checker, sleep, startDriver } from "./support/driver.mjs";
import { signUpInWindow, windowSteps } from "./window-admit.mjs";
import { launchChromium } from "./chromium.mjs";
import { png } from "./support/png.mjs";
import { serveTinySpeechModel } from "./support/speech-models.mjs";

const [driverBin, app, dist, webDir, tinyModelTool] = process.argv.slice(2);
const place = await appHome("fg-connect-wd-");
const { home } = place;

// The small test speech model, from a loopback HTTPS server the window
// trusts for speech downloads.
const models = await serveTinySpeechModel(home, tinyModelTool);
const env = { ...place.env, FG_TEST_SPEECH_CA: models.cert };
const { startDouble } = await import(new URL("../service-double/spawn.mjs", import.meta.url));
const { setUpVault, signInWithCode, unlockIfAsked } = await import(new URL("./admit.mjs", import.meta.url));
const web = await startDouble(["--serve", dist]);
const api = await startDouble(["--strict", "--control", "--origin", web.url]);
const EMAIL = "window-connect@example.test";
const PASSPHRASE = "a passphrase for the tests";
const WAIT = { timeout: 60_000 };

const result = checker();
const { check } = result;
const drv = await startDriver(driverBin, env);
let driven;
let chromium;
try {
  driven = await drv.session(app, ["--automation"]);
  const js = JSON.stringify;
  const ui = (d) => ({
    ...windowSteps(d),
    open: (path) => d.exec(`window.dispatchEvent(new CustomEvent("fg:open-route", { detail: { path: ${js(path)} } })); return true;`),
  });
  let w = ui(driven);

  // Voice messages need a speech model on the device: the test model first.
  await driven.exec(`${models.pageSettings}
    return true;`);
  await driven.go("fgapp://localhost/__automation/voice");
  await driven.until(`return document.querySelector("[data-voice-settings] input[value='tiny.en-q5_1']") ? true : null;`, "the voice settings", 90_000);
  await driven.exec(`document.querySelector("[data-voice-settings] input[value='tiny.en-q5_1']").click(); return true;`);
  const chosen = await driven.until(`return localStorage.getItem("ferngrove_speech_model") === "tiny.en-q5_1" ? true
    : document.querySelector("[data-voice-settings] [role=alert]")?.textContent || null;`, "the model downloaded", 120_000);
  check("the test speech model is on the device", chosen === true, String(chosen));
  await driven.go("fgapp://localhost/");

  await signUpInWindow(driven, api, EMAIL, PASSPHRASE);
  await w.shows("nav.sidebar a", 120_000);

  // The window makes a link.
  await w.open("/connect");
  await w.shows("[data-view-part=connect]", 120_000);
  check("the window shows Connect with its tabs", (await driven.exec(`return [...document.querySelectorAll("[role=tab]")].map((t) => t.textContent).join(",");`)) === "Chats,Inbox,Timelines,People");
  await w.press("Invite with a link");
  await w.fill("[data-form=names] input[name=firstName]", "Wendy");
  await w.fill("[data-form=names] input[name=lastName]", "Window");
  await w.press("Save");
  await w.press("Generate Link");
  const address = await driven.until(`return document.querySelector("input[name=address]")?.value || null;`, "the link");
  const link = new URL(address);
  check("the window's link carries its id and secret", !!link.searchParams.get("link") && /^#[A-Za-z0-9_-]{43}$/.test(link.hash), address);

  // The other account, in Chromium, opens it on the web origin.
  chromium = await launchChromium(webDir);
  const page = chromium.browser.pages()[0] ?? (await chromium.browser.newPage());
  await page.goto(web.url + "/");
  await signInWithCode(page, api, "browser-connect@example.test");
  await setUpVault(page);
  await page.goto(`${web.url}/connect/open${link.search}${link.hash}`);
  await page.waitForURL((u) => u.pathname === "/connect", WAIT);
  await unlockIfAsked(page);
  await page.waitForSelector("[data-form=names] input[name=firstName]", WAIT);
  await page.fill("[data-form=names] input[name=firstName]", "Brenda");
  await page.fill("[data-form=names] input[name=lastName]", "Browser");
  await page.click("[data-form=names] button[type=submit]");
  check("the browser sees whom the link is from", (await page.waitForSelector("#connect-ask", WAIT).then((e) => e.textContent())) === "Connect with Wendy Window?");
  await page.click("[data-panel=open] button:has-text('Connect')");
  await page.waitForSelector("text=Connect request sent! Waiting for them to accept.", WAIT);

  // The window accepts and writes.
  await w.open("/connect");
  await w.shows("[data-request]", 60_000);
  await w.press("Accept");
  // The row is looked up and clicked in one step, once the accepted
  // request has made it.
  await driven.until(`const row = document.querySelector("[data-conversation]"); if (!row) return null; row.click(); return true;`, "the conversation");
  await w.fill("textarea[name=message]", "Hello from the **window**");
  await w.press("Send");
  await w.shows("[data-message][data-status=sent]");
  check("the window's message is sent", true);

  await page.goto(web.url + "/connect");
  await unlockIfAsked(page);
  await page.waitForSelector("[data-conversation]", WAIT);
  await page.click("[data-conversation]");
  await page.waitForFunction(() => [...document.querySelectorAll("[data-message] p")].some((p) => p.innerHTML === "Hello from the <strong>window</strong>"), null, WAIT);
  check("the browser reads the window's message", true);
  await page.fill("textarea[name=message]", "Hello back from Chromium 🌿");
  await page.press("textarea[name=message]", "Enter");
  await w.shows("[data-message]:not(.mine)", 60_000);
  const seen = await driven.until(`const texts = [...document.querySelectorAll("[data-message] p")].map((p) => p.textContent); return texts.length === 2 ? texts : null;`, "both messages in the window", 60_000);
  check("the window reads the reply", JSON.stringify(seen) === JSON.stringify(["Hello from the window", "Hello back from Chromium 🌿"]), JSON.stringify(seen));
  // The reply's emoji in the bubble's own font, drawn black: a colour emoji
  // font gives it its colours, a missing one leaves a black outline or a box.
  const coloured = await driven.exec(`const p = [...document.querySelectorAll("[data-message] p")].find((x) => x.textContent.includes("🌿"));
    if (!p) return -1;
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = 64;
    const g = canvas.getContext("2d");
    g.font = "48px " + getComputedStyle(p).fontFamily;
    g.textBaseline = "top";
    g.fillStyle = "#000";
    g.fillText("🌿", 4, 4);
    const d = g.getImageData(0, 0, 64, 64).data;
    let n = 0;
    for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 128 && Math.max(d[i], d[i + 1], d[i + 2]) - Math.min(d[i], d[i + 1], d[i + 2]) > 60) n++;
    return n;`);
  check("the window draws the chat's emoji in colour", coloured > 100, `${coloured} coloured pixels`);

  // The browser sends an image; the window fetches, checks and opens it.
  await page.setInputFiles(".connect-composer input[type=file]", { name: "dot.png", mimeType: "image/png", buffer: png(40, 30) });
  await page.waitForSelector("[data-message].mine[data-status=sent] [data-media=image]", WAIT);
  const imageShown = `const img = document.querySelector("[data-message]:not(.mine) [data-media=image] img");
    return img && img.complete && img.naturalWidth === 40 && img.naturalHeight === 30 ? true : null;`;
  check("the window shows the browser's image", await driven.until(imageShown, "the image in the window", 60_000).then(() => true, () => false));

  // The window records a voice message from its mock microphone.
  await w.shows("button[aria-label='Record a voice message']:not([disabled])");
  await driven.exec(`document.querySelector("button[aria-label='Record a voice message']").click(); return true;`);
  await driven.until(`return document.querySelector("[data-voice=recording]") ? true
    : document.querySelector(".connect-composer [role=alert], [data-voice=model]")?.textContent || null;`, "recording", 30_000);
  await driven.until(`return /0:0[2-9]/.test(document.querySelector("[data-voice=recording]")?.textContent ?? "") ? true : null;`, "two seconds recorded");
  await w.press("Stop and send");
  const voiceSent = await driven.until(`return document.querySelector("[data-message].mine[data-status=sent] [data-media=voice] audio") ? true
    : document.querySelector(".connect-composer [role=alert]")?.textContent || null;`, "the voice message sent", 180_000);
  check("the window records, transcribes and sends a voice message", voiceSent === true, String(voiceSent));
  const heard = await page.waitForSelector("[data-message]:not(.mine) [data-media=voice] audio", WAIT).then(async () =>
    page.textContent("[data-message]:not(.mine) [data-media=voice]"), () => null);
  check("the browser receives it with its length", /🎤 Voice message · 0:0[2-9]/.test(heard ?? ""), String(heard));
  const { requests } = await api.control("GET", "requests");
  const sockets = requests.filter((r) => r.method === "WS" && r.path === "/api/v1/messaging/signal" && r.status === 101).length;
  check("both sides heard the news over the signal socket", sockets >= 2, String(sockets));

  // The browser posts to its timeline; the window reads the post and likes
  // it, and the browser sees the like.
  const chatInBrowser = page.url();
  await page.goto(web.url + "/connect?tab=timelines");
  await unlockIfAsked(page);
  await page.waitForSelector("[data-form=post]", WAIT);
  await page.fill("[data-form=post] textarea[name=caption]", "Posted from Chromium");
  await page.click("[data-form=post] button[data-post-button]");
  await page.waitForSelector("[data-post] .connect-caption:text-is('Posted from Chromium')", WAIT);
  const conversation = await driven.exec(`return location.pathname;`);
  await w.open("/connect?tab=timelines");
  const likeInWindow = `const p = [...document.querySelectorAll("[data-post]")].find((x) => x.querySelector(".connect-caption")?.textContent === "Posted from Chromium");
    const b = p?.querySelector("[data-like]"); if (!b || b.disabled) return null; b.click(); return true;`;
  check("the window shows the browser's timeline post", await driven.until(likeInWindow, "the post in the window", 60_000).then(() => true, () => false));
  await page.waitForFunction(() => document.querySelector("[data-post] [data-like-count]")?.textContent === "1 like", null, WAIT)
    .then(() => check("the browser sees the window's like", true), (e) => check("the browser sees the window's like", false, String(e)));
  await page.goto(chatInBrowser);
  await unlockIfAsked(page);
  await page.waitForSelector("[data-message]", WAIT);

  // A restart keeps the chat.
  await driven.end();
  await sleep(1000);
  driven = await drv.session(app, ["--automation"]);
  w = ui(driven);
  await w.fill("[data-admission=vault-unlock] input[name=passphrase]", PASSPHRASE);
  await w.press("Unlock");
  await w.shows("nav.sidebar a", 120_000);
  await w.open(conversation);
  await driven.until(`return document.querySelectorAll("[data-message]").length === 4 ? true : null;`, "the chat after a restart", 120_000);
  const kept = await driven.exec(`return [...document.querySelectorAll("[data-message] > p")].map((p) => p.textContent);`);
  check("after a restart the window still has both messages", JSON.stringify(kept) === JSON.stringify(seen), JSON.stringify(kept));
  check("and the image", await driven.until(imageShown, "the image after a restart", 60_000).then(() => true, () => false));
  check("and the voice message", await driven.until(`return document.querySelector("[data-message].mine [data-media=voice] audio") ? true : null;`,
    "the voice message after a restart", 60_000).then(() => true, () => false));
  await w.open("/connect?tab=timelines");
  check("and the timeline post with the window's like", await driven.until(`const p = [...document.querySelectorAll("[data-post]")]
    .find((x) => x.querySelector(".connect-caption")?.textContent === "Posted from Chromium");
    return p?.querySelector("[data-like]")?.getAttribute("aria-pressed") === "true" ? true : null;`, "the liked post after a restart", 60_000).then(() => true, () => false));
  await w.open(conversation);

  // Calls need a browser: the window starts a video call, says why it
  // cannot take part and offers the room in a browser; the other side hears
  // of the call and joins the same room; the chat goes on in the window.
  await w.press("Video call");
  await w.shows("[data-calls-unavailable]", 60_000);
  const room = await driven.exec(`const u = document.querySelector("[data-calls-unavailable]");
    return [location.pathname, location.hash, u.querySelector("h1").textContent, [...u.querySelectorAll("button")].map((b) => b.textContent).join()];`);
  check("the window says calls need a browser and offers one", room[2] === "Calls need a browser" && room[3] === "Open in browser" && /^\/rooms\/[a-z2-7]{16}$/.test(room[0]), JSON.stringify(room));
  await page.waitForSelector("[data-incoming-call]", WAIT);
  check("the browser hears of the call", (await page.textContent("[data-incoming-call]")).includes("Wendy Window started a video call."));
  await page.click("[data-incoming-call] button:has-text('Join')");
  await page.waitForSelector("[data-call-stage=setup]", WAIT);
  check("Join opens the same room in the browser", new URL(page.url()).pathname === room[0] && new URL(page.url()).hash === room[1], page.url());
  await w.open(conversation);
  await w.fill("textarea[name=message]", "Chats still work");
  await w.press("Send");
  await page.goBack();
  await page.waitForFunction(() => [...document.querySelectorAll("[data-message] p")].some((p) => p.textContent === "Chats still work"), null, WAIT);
  check("beside the call, the window's chat still reaches the browser", true);

  const { violations } = await api.control("GET", "violations");
  check("no request broke the service contract", violations.length === 0, JSON.stringify(violations));
} catch (e) {
  result.fail(`the suite ran to its end: ${e?.stack ?? e}`);
} finally {
  await driven?.end();
  await chromium?.close().catch(() => undefined);
  await drv.stop();
  await api.stop();
  await web.stop();
  models.close();
  await place.close();
}
process.exit(result.failures ? 1 : 0);
