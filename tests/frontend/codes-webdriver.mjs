// No internal code reaches the user, in the real window on the local test
// generation: every screen the frame links to, the sync panel, and screens
// in their error states (a note, a project, a task list and a route that do
// not exist) show sentences, never an error code, a record key, a platform
// string or an in-app path. Settings, the shortcut list and quick search are
// reached too.
// Usage: node codes-webdriver.mjs <WebKitWebDriver> <ferngrove-automation>
import { sleep, startSession } from "./wd.mjs";
import { appHome, checker } from "./support/driver.mjs";
import { pageCall, poll } from "./tasks-scenario.mjs";

const [driverBin, app] = process.argv.slice(2);
const place = await appHome("fg-codes-wd-");
const result = checker();
const { check } = result;

// What a code looks like on a screen.
const CODES = [/\bv2_[a-z_]+/, /\b[a-z]+(?:_[a-z]+)+_(?:failed|invalid|missing|unavailable|not_found)\b/,
  /\b(?:folder|note|task|tag|event):[a-z0-9-]{6,}/, /\b(?:linux|web|macos|windows)-(?:desktop|browser)\b/, /fgapp:\/\//];

let s;
try {
  s = await startSession(driverBin, app, place.env);
  await s.useLocalGeneration();
  const runIn = (fn, arg) => s.run(pageCall(fn, arg));
  await s.go("fgapp://localhost/");
  await poll(runIn, () => !!document.querySelector("nav.sidebar a") && !!window.__fgTest()?.services?.files, null, 90_000);
  const links = await runIn(() => [...new Set([...document.querySelectorAll("nav.sidebar a[href]")].map((a) => a.getAttribute("href")))]);
  const screens = [...links, "/notes/no-such-note", "/projects/no-such-project", "/tasks?list=no-such-list", "/no-such-page"];
  const seen = [];
  for (const path of screens) {
    await s.go(`fgapp://localhost${path}`);
    // Settled: the route's view is drawn and no collection is still being prepared.
    await poll(runIn, () => document.readyState === "complete" && !!document.querySelector("main > *")
      && !document.querySelector("[data-gate=preparing]") && !/Loading…|Opening note…/.test(document.querySelector("main").innerText), null, 60_000)
      .catch(() => undefined);
    await sleep(800);
    if (path === links[0]) await runIn(() => { document.querySelector(".sync-status-line")?.click(); return true; });
    const text = await runIn(() => document.body.innerText);
    const found = CODES.map((re) => text.match(re)?.[0]).filter(Boolean);
    if (found.length) seen.push(`${path}: ${found.join(", ")}`);
  }
  check(`none of ${screens.length} screens shows an internal code`, seen.length === 0, seen.join("; "));

  // What the frame reaches besides its entries: the sidebar's settings and
  // the shortcut list under Settings, and quick search from "/", which
  // finds a note and opens it.
  await s.go("fgapp://localhost/settings");
  await poll(runIn, () => !!document.querySelector("[data-navigation-settings] [data-nav-page]") && !!document.querySelector("[data-shortcuts] [data-shortcut]"), null, 30_000);
  check("Settings holds the sidebar's settings and the shortcuts", true);
  const noteId = await runIn(() => window.__fgTest().services.files.create({ title: "", content: "# Window search target\n" }).then((f) => f.id));
  await s.go("fgapp://localhost/desk");
  await poll(runIn, () => !!document.querySelector("main h1"), null, 30_000);
  await runIn(() => { window.dispatchEvent(new KeyboardEvent("keydown", { key: "/", bubbles: true })); return true; });
  await poll(runIn, () => !!document.querySelector("[data-quick-search] input"), null, 10_000);
  await s.type("[data-quick-search] input", "search target");
  await poll(runIn, () => !!document.querySelector("[data-quick-search] [data-hit]"), null, 10_000);
  await s.click("[data-quick-search] [data-hit]");
  await poll(runIn, (id) => location.pathname === `/notes/${id}`, noteId, 10_000);
  check("quick search from \"/\" finds a note and opens it", true);
} catch (e) {
  const shown = await s?.exec("return location.href + '\\n' + document.body.innerText.slice(0, 1500);").catch(() => "");
  result.fail(`run: ${e.stack ?? e}\n--- page:\n${shown}`);
} finally {
  await s?.close();
  await place.close();
}
process.exit(result.failures ? 1 : 0);
