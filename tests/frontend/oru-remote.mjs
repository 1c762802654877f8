// A turn on another device of the account, end to end in Debian's Chromium
// against the service double (strict mode): profile B reaches Ollama (the
// double's scripted model, behind Ollama's own address) and lends it;
// profile A, which has no provider of its own, is offered "{model} via
// {device}", asks through B and sees the reply stream in, kept over a
// reload; B locking its workspace while it serves a turn ends that turn
// there (the model's stream cut) and A is told; once B stops lending, A's
// next message is refused in the words the requesting device uses.
// Usage: node oru-remote.mjs <dist> <web-dir>
import { checks, launchChromium } from "./chromium.mjs";

const [dist, webDir] = process.argv.slice(2);
const { startDouble } = await import(new URL("../service-double/spawn.mjs", import.meta.url));
const { finalChecks, setUpVault, signInWithCode, unlockVault, visit } = await import(new URL("./admit.mjs", import.meta.url));

const web = await startDouble(["--serve", dist]);
const api = await startDouble(["--strict", "--control", "--origin", web.url]);
const EMAIL = "remote@example.test";
const result = checks();
const check = result.check;
const errors = [];
const opened = [];
const pages = [];
const logs = [];
const script = (...turns) => api.control("POST", "model/turns", { turns });

// Ollama's address on this profile: the scripted model, or nothing there.
async function profile(ollama) {
  const chromium = await launchChromium(webDir);
  opened.push(chromium);
  const page = chromium.browser.pages()[0] ?? (await chromium.browser.newPage());
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => { if (/device channel|oru relay/.test(m.text())) logs.push(`${ollama ? "B" : "A"}: ${m.text()}`); });
  pages.push(page);
  // Continued to the double rather than answered whole, so the reply streams.
  await page.route("http://127.0.0.1:11434/**", (route) => {
    if (!ollama) return route.abort("connectionrefused");
    return route.continue({ url: `${api.url}/ollama${new URL(route.request().url()).pathname}` });
  });
  return page;
}
const ready = (page) => page.waitForFunction(() => window.__fgEngines?.workspace?.sync?.status?.()?.initial?.state === "ready", null, { timeout: 90_000 });
const syncNow = (page) => page.evaluate(() => window.__fgEngines.workspace.sync.requestSync({ collections: ["devices", "files"], retryBlocked: false })).catch(() => undefined);
// Until the other profile's device record has arrived and the screen offers its models.
async function offered(page, label) {
  for (let i = 0; i < 60; i++) {
    await syncNow(page);
    await visit(page, `${web.url}/oru`);
    const found = await page.waitForSelector(`[data-model]:has-text("${label}")`, { timeout: 3_000 }).then(() => true, () => false);
    if (found) return true;
  }
  return false;
}

try {
  const a = await profile(false);
  await a.goto(web.url + "/");
  await signInWithCode(a, api, EMAIL);
  await setUpVault(a);
  await ready(a);

  const b = await profile(true);
  await b.goto(web.url + "/");
  await signInWithCode(b, api, EMAIL);
  await unlockVault(b);
  await ready(b);
  // B opens Oru, which publishes what it lends (Ollama is lent unless turned off).
  await visit(b, `${web.url}/oru`);
  await b.waitForSelector(".oru-view");
  await b.waitForFunction(async () => (await window.__fgEngines.workspace.storage.query("devices")).some((d) => d.capabilities?.length), null, { timeout: 30_000 })
    .catch(() => undefined);
  await syncNow(b);

  const label = "fern-large via Chrome on Linux";
  check("A, without a provider of its own, is offered the models B lends", await offered(a, label));
  await a.waitForSelector("[data-new-conversation]:not([disabled])");

  await script({ deltas: ["Good ", "morning ", "from B — ", "naïve 🌿 café"], delayMs: 400 });
  await a.fill("textarea[name=message]", "Hello from A");
  await a.press("textarea[name=message]", "Enter");
  await a.waitForSelector("[data-streaming=true] .oru-text", { timeout: 60_000 });
  check("the reply streams in on A while B runs the turn", /^Good/.test(await a.textContent("[data-streaming=true] .oru-text")));
  await a.waitForSelector('.oru-message[data-role=assistant]:not([data-streaming]) >> text="Good morning from B — naïve 🌿 café"', { timeout: 60_000 });
  check("and stays once the conversation has synced back", true);
  const { requests } = await api.control("GET", "model/requests");
  check("the model was asked once, by B", requests.length === 1 && requests[0].body.messages.at(-1).content === "Hello from A", JSON.stringify(requests.map((r) => r.body.messages.at(-1))));
  const path = new URL(a.url()).pathname;
  await visit(a, web.url + path);
  await a.waitForSelector('.oru-message[data-role=assistant] >> text="Good morning from B — naïve 🌿 café"');
  check("the reply is kept on A over a reload", (await a.$$eval(".oru-message[data-role=user]", (m) => m.map((x) => x.textContent))).join("|") === "Hello from A");
  await syncNow(b);
  await visit(b, `${web.url}${path}`);
  const onB = await b.waitForSelector('.oru-message[data-role=assistant] >> text="Good morning from B — naïve 🌿 café"', { timeout: 30_000 }).then(() => true, () => false);
  check("B keeps the conversation too", onB);

  // B locks while it serves a long turn: the turn ends on B, and A is told.
  await script({ deltas: Array.from({ length: 40 }, (_, i) => `step ${i} `), delayMs: 500 });
  await a.fill("textarea[name=message]", "Count slowly");
  await a.press("textarea[name=message]", "Enter");
  await a.waitForFunction(() => /step 1 /.test(document.querySelector("[data-streaming=true] .oru-text")?.textContent ?? ""), null, { timeout: 60_000 });
  await b.click(".account-status button:has-text('Lock')");
  const cut = await a.waitForSelector("[data-remote-phase=failed]", { timeout: 60_000 }).then((el) => el.textContent(), () => null);
  check("B locking ends the turn it serves, and A is told", cut === "Cancelled from the requesting device.", String(cut));
  const served = (await api.control("GET", "model/requests")).requests.at(-1);
  check("the model was asked by B for that turn", served?.body.messages.at(-1).content === "Count slowly", JSON.stringify(served?.body.messages.at(-1)));
  await unlockVault(b);
  await ready(b);

  // B stops lending: Allow Remote Inference off.
  await visit(b, `${web.url}/settings`);
  await b.waitForSelector("[data-oru-settings] select[name=oru-model] option[value=fern-small]", { state: "attached" });
  await b.selectOption("[data-oru-settings] select[name=oru-model]", "fern-small");
  await b.uncheck("input[name=oru-allow-remote]");
  await b.click("[data-save-provider]");
  await b.waitForSelector("[data-provider-saved]:has-text('Saved.')");
  await visit(b, `${web.url}/oru`);
  await b.waitForSelector(".oru-view");
  await a.fill("textarea[name=message]", "Once more");
  await a.press("textarea[name=message]", "Enter");
  const refused = await a.waitForSelector("[data-remote-phase=rejected]", { timeout: 60_000 }).then((el) => el.textContent(), () => null);
  check("a device that stopped lending refuses, in the requesting device's words",
    refused === "Chrome on Linux isn’t sharing its models right now. Turn sharing on there, or switch this conversation’s model.", String(refused));
  check("the refused message stays in the conversation", (await a.$$eval(".oru-message[data-role=user]", (m) => m.map((x) => x.textContent))).includes("Once more"));

  await finalChecks(check, api, errors);
} catch (e) {
  check("the suite ran to its end", false, String(e?.stack ?? e));
  for (const p of pages) console.log(await p.evaluate(() => document.querySelector(".oru-pane")?.innerText ?? document.body.innerText.slice(0, 400)).catch(() => "?"));
  console.log(logs.join("\n"));
} finally {
  for (const c of opened) await c.close().catch(() => undefined);
  await api.stop();
  await web.stop();
}
process.exit(result.failures ? 1 : 0);
