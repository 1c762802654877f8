// A Google Calendar connection in the real window against the service
// double, which plays the provider: the window signed in, Settings ›
// Calendar starts the authorization in the desktop's browser (a handler of
// this test's, which writes down the address it was given), the provider's
// page agrees and sends the browser back; the answer comes to the running
// window as a ferngrove:// link of a second start, "/oauth/callback"
// exchanges the code through the service, the provider's event shows in
// the Calendar, and an event made there reaches the provider's calendar.
// Usage: node oauth-webdriver.mjs <WebKitWebDriver> <ferngrove-automation>
import { spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { appHome, checker, sleep, startDriver } from "./support/driver.mjs";
import { signUpInWindow, windowSteps } from "./window-admit.mjs";

const [driverBin, app] = process.argv.slice(2);
const place = await appHome("fg-oauth-wd-", { TZ: "UTC" });
const { env, home } = place;
const { startDouble } = await import(new URL("../service-double/spawn.mjs", import.meta.url));
const api = await startDouble(["--strict", "--control"]);
const EMAIL = "calendar-owner@example.test";
const PASSPHRASE = "a passphrase for the tests";

// The desktop's browser for http and https: a handler that notes the address.
const opened = join(home, "opened.txt");
const browser = join(home, "browser.sh");
writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
chmodSync(browser, 0o755);
mkdirSync(join(env.XDG_DATA_HOME, "applications"), { recursive: true });
mkdirSync(env.XDG_CONFIG_HOME, { recursive: true });
writeFileSync(join(env.XDG_DATA_HOME, "applications", "fg-test-browser.desktop"),
  `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${browser} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`);
writeFileSync(join(env.XDG_CONFIG_HOME, "mimeapps.list"),
  "[Default Applications]\nx-scheme-handler/http=fg-test-browser.desktop\nx-scheme-handler/https=fg-test-browser.desktop\n");

const result = checker();
const { check } = result;
const drv = await startDriver(driverBin, env);
let driven;
try {
  driven = await drv.session(app, ["--automation"]);
  const { exec, run, until } = driven;
  const js = JSON.stringify;
  const { fill, shows } = windowSteps(driven);
  const go = (path) => exec(`history.pushState(null, "", ${js(path)}); dispatchEvent(new PopStateEvent("popstate")); return true;`);

  await signUpInWindow(driven, api, EMAIL, PASSPHRASE);
  await until(`return window.__fgEngines?.workspace?.services?.planning ? true : null;`, "the workspace", 120_000);

  await api.control("POST", "google/events", { summary: "Standup", start: { dateTime: "2027-01-12T09:00:00Z" }, end: { dateTime: "2027-01-12T09:15:00Z" } });
  await go("/settings");
  await shows("[data-connect-google]", 60_000);
  await exec(`document.querySelector("[data-connect-google]").click(); return true;`);
  let url = null;
  for (let i = 0; i < 100 && !url; i++) { if (existsSync(opened)) url = readFileSync(opened, "utf8").trim().split("\n")[0] || null; if (!url) await sleep(200); }
  check("the authorization opens in the desktop's browser", !!url && new URL(url).pathname === "/api/v1/integrations/google/authorize", String(url));
  const asked = new URL(url);
  check("it asks with a S256 challenge and a native state", asked.searchParams.get("code_challenge_method") === "S256" &&
    /^native\.ferngrove\.[A-Za-z0-9-]{16,}$/.test(asked.searchParams.get("state") ?? ""), asked.search);

  // The provider agrees and sends the browser to the web page, whose relay
  // hands the answer to the app as a ferngrove:// link.
  const back = await fetch(url, { redirect: "manual" });
  const callback = new URL(back.headers.get("location"));
  check("the provider returns to /oauth/callback with a code and the state", callback.pathname === "/oauth/callback" &&
    callback.searchParams.get("state") === asked.searchParams.get("state") && !!callback.searchParams.get("code"), callback.href);
  const link = `ferngrove://app/oauth/callback?code=${encodeURIComponent(callback.searchParams.get("code"))}&state=${encodeURIComponent(callback.searchParams.get("state"))}`;
  const second = spawn(app, ["--automation", link], { env, stdio: "ignore" });
  await new Promise((r) => { second.once("exit", r); setTimeout(r, 20_000); });
  const outcome = await until(`const v = document.querySelector("[data-oauth-callback]");
    return v && v.dataset.oauthCallback !== "busy" ? { kind: v.dataset.oauthCallback, text: v.innerText, at: location.pathname + location.search } : null;`,
  "the authorization's return", 60_000);
  check("the second start's link finishes the connection", outcome.kind === "done" && outcome.text.startsWith("Calendar authorized"), JSON.stringify(outcome));
  check("the address no longer holds the code", outcome.at === "/oauth/callback", outcome.at);
  const stored = await run(`const w = window.__fgEngines.workspace; const [a] = await w.services.planning.integrationAccounts.list();
    return { record: JSON.stringify(a), secret: await w.credentials.get("calendar.account." + a.id) };`);
  check("the tokens are in the keychain, not in the account record", !/gat_|grt_/.test(stored.record) && /gat_/.test(stored.secret ?? ""), stored.record);

  await go("/calendar?view=month&date=2027-01-01");
  await until(`return [...document.querySelectorAll(".cal-chip-title")].some((x) => x.textContent === "Standup") ? true : null;`, "the provider's event", 60_000);
  check("the provider's event shows in the Calendar", true);
  await exec(`document.querySelector("[data-new-event]").click(); return true;`);
  await shows("[data-event-form]");
  await fill('input[name="title"]', "Planning");
  await exec(`const sel = document.querySelector('select[name="sourceId"]'); const o = [...sel.options].find((x) => x.textContent === "calendar-user@example.test");
    sel.value = o.value; sel.dispatchEvent(new Event("change", { bubbles: true })); return true;`);
  await exec(`document.querySelector("[data-save-event]").click(); return true;`);
  let there = [];
  for (let i = 0; i < 100 && !there.some((e) => e.summary === "Planning"); i++) {
    there = (await api.control("GET", "google/events")).items;
    await sleep(200);
  }
  check("an event made in the Calendar reaches the provider's calendar", there.some((e) => e.summary === "Planning"), JSON.stringify(there.map((e) => e.summary)));

  await go("/settings");
  await shows("[data-calendar-account]", 60_000);
  const listed = await exec(`return document.querySelector("[data-calendar-account]").innerText;`);
  check("Settings › Calendar lists the account", /calendar-user@example\.test/.test(listed) && /Google Calendar/.test(listed), listed);
} catch (e) {
  result.fail(`run: ${e.stack ?? e}`);
} finally {
  await driven?.end?.().catch(() => undefined);
  await drv.stop();
  api.stop();
  await place.close();
}
process.exit(result.failures ? 1 : 0);
