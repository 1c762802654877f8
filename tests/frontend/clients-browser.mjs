// Projects and mail in Debian's Chromium. The page runs as the desktop
// runtime over a stand-in for the shell's global whose invoke carries every
// projects_ and mail_ command to the real command table (one fg-invoke
// process, which keeps its mail session between calls as the window does),
// against git http-backend and Dovecot; a second page, plain browser
// runtime, shows what the web says instead.
// Usage: node clients-browser.mjs <dist> <web-dir> <fg-invoke> <project fixtures dir>
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createRequire } from "node:module";
import { createInterface } from "node:readline";
import { MAIL_PASSWORD, MAIL_USER, SORTING_MAIL, bareRepository, startDovecot, startGitHttp } from "./peers.mjs";

const [dist, webDir, fgInvoke, fixtures] = process.argv.slice(2);
const require = createRequire(join(webDir, "package.json"));
const { chromium } = require("playwright-core");
const { startDouble } = await import(new URL("../service-double/spawn.mjs", import.meta.url));
const TOKEN = "tok-" + "b".repeat(16);
const MESSAGES = 75;

let failures = 0;
function check(name, ok, detail = "") {
  console.log(`${ok ? "ok  " : "FAIL"} ${name}${ok ? "" : " " + detail}`);
  if (!ok) failures++;
}

const home = mkdtempSync(join(tmpdir(), "fg-clients-browser-"));
const served = join(home, "served");
mkdirSync(served);
bareRepository(served, "app");
const git = await startGitHttp(served, "x-access-token", TOKEN, fixtures);
const dovecot = await startDovecot(MESSAGES, SORTING_MAIL);
const web = await startDouble(["--serve", dist]);

// One fg-invoke for the run, answering one line per command in order.
const native = spawn(fgInvoke, ["-"], { env: { ...process.env, HOME: home, FG_TEST_MAIL_CA: dovecot.ca }, stdio: ["pipe", "pipe", "inherit"] });
const answers = [];
createInterface({ input: native.stdout }).on("line", (line) => {
  if (line.startsWith("event ")) return;
  const waiting = answers.shift();
  if (!waiting) return;
  if (line.startsWith("ok ")) waiting.resolve(line.slice(3));
  else waiting.reject(line.replace(/^error /, ""));
});
let chain = Promise.resolve();
const invokeNative = (cmd, json) => {
  const answer = new Promise((resolve, reject) => {
    chain = chain.then(() => new Promise((done) => {
      answers.push({ resolve: (v) => { resolve(v); done(); }, reject: (e) => { reject(e); done(); } });
      native.stdin.write(`${cmd} ${json}\n`);
    }));
  });
  return answer;
};

const dir = mkdtempSync(join(tmpdir(), "fg-clients-chromium-"));
const ctx = await chromium.launchPersistentContext(dir, {
  executablePath: "/usr/bin/chromium", headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});
const errors = [];
try {
  await ctx.exposeBinding("__fgNative", (_src, cmd, json) => {
    if (!/^(projects|mail)_/.test(cmd)) return Promise.resolve({ error: `command ${cmd} not found` });
    return invokeNative(cmd, json).then((ok) => ({ ok }), (error) => ({ error }));
  });
  const desktop = await ctx.newPage();
  desktop.on("pageerror", (e) => errors.push(String(e)));
  if (process.env.FG_TEST_VERBOSE) {
    desktop.on("console", (m) => console.log("console:", m.text()));
    desktop.on("framenavigated", (f) => console.log("navigated:", f.url()));
    desktop.on("load", async () => console.log("load:", await desktop.evaluate(() => [performance.getEntriesByType("navigation")[0]?.type, sessionStorage.length, JSON.stringify(sessionStorage)]).catch((e) => String(e))));
    desktop.on("requestfailed", (r) => console.log("failed:", r.url(), r.failure()?.errorText));
    desktop.on("response", (r) => { if (r.status() >= 400) console.log("status:", r.status(), r.url()); });
  }
  await desktop.addInitScript(() => {
    const parse = (t) => { try { return JSON.parse(t); } catch { return t; } };
    window.__FERNGROVE__ = {
      core: {
        invoke: async (cmd, args) => {
          const r = await window.__fgNative(cmd, JSON.stringify(args ?? {}));
          if ("error" in r) throw parse(r.error);
          return JSON.parse(r.ok);
        },
      },
      event: { listen: async () => () => {}, once: async () => () => {} },
      // The plug-ins the shell announces: their modules load, and their
      // commands are refused like any command but these families.
      deepLink: { plugin: "deep-link" }, http: { plugin: "http" }, notification: { plugin: "notification" },
      process: { plugin: "process" }, shell: { plugin: "shell" }, updater: { plugin: "updater" },
    };
  });
  await desktop.goto(web.url + "/");
  // This page only stands in for the desktop shell (no database commands):
  // its test generation lives in IndexedDB.
  await desktop.evaluate(() => localStorage.setItem("fg:automation:local-generation", "browser"));

  await desktop.goto(web.url + "/projects");
  await desktop.click("[data-new-project]");
  await desktop.fill("input[name=name]", "   ");
  await desktop.waitForTimeout(400);
  check("a blank name gives no preview and no create",
    (await desktop.textContent(".projects-preview")) === "" && await desktop.isDisabled("form[data-create-project] button[type=submit]"));
  await desktop.fill("input[name=name]", "App");
  await desktop.waitForSelector(".projects-preview:text-is('app, a new repository on main')");
  check("the preview of a new repository", true);
  await desktop.fill("input[name=branch]", "bad..branch");
  await desktop.waitForSelector(".projects-preview[data-preview=error]");
  check("a bad branch shows the native rule instead of a preview", /branch/.test(await desktop.textContent(".projects-preview")),
    await desktop.textContent(".projects-preview"));
  await desktop.fill("input[name=branch]", "");
  await desktop.click("input[name=start][value=none]");
  await desktop.waitForSelector(".projects-preview:text-is('No repository yet. You can add one later.')");
  await desktop.click("input[name=start][value=empty]");
  await desktop.waitForSelector(".projects-preview:text-is('app, a new repository on main')");
  await desktop.keyboard.press("Enter");
  await desktop.waitForSelector("[data-state]:text-is('On main')", { timeout: 60_000 });
  const page = desktop.url();
  check("creating opens the project page, On main", /\/projects\/prj_/.test(page), page);
  await desktop.reload();
  await desktop.waitForSelector("[data-state]:text-is('On main')");
  check("after a reload the project is still there", (await desktop.textContent("h1")) === "App");

  await desktop.evaluate(async ({ origin, token }) => {
    const c = window.__fgEngines.localGeneration.credentials;
    for (const [id, label, t] of [["w", "Work", token], ["h", "Home", "wrong-token-123456"]])
      await c.set("forge:" + id, JSON.stringify({ id, provider: "gitea", label, baseUrl: origin, token: t, insecureAcknowledged: true }), { kind: "secret", label, service: "forge" });
  }, { origin: git.origin, token: TOKEN });
  await desktop.goto(web.url + "/projects");
  await desktop.click("[data-new-project]");
  await desktop.fill("input[name=name]", "Web");
  await desktop.click("input[name=start][value=clone]");
  check("clone without a URL gives no preview", await desktop.isDisabled("form[data-create-project] button[type=submit]"));
  await desktop.fill("input[name=clone]", git.url("app.git"));
  await desktop.waitForSelector(`.projects-preview:text-is('app, cloned from ${git.url("app.git")}')`);
  await desktop.click("form[data-create-project] button[type=submit]");
  await desktop.waitForSelector("[data-forge-choice]");
  check("two accounts for one origin ask which to use",
    (await desktop.textContent("[data-forge-choice] p")) === `More than one connected account can clone from ${git.origin}. Clone with:`);
  await desktop.click("[data-forge-choice] button:text-is('Work')");
  await desktop.waitForSelector("h1:text-is('Web')", { timeout: 60_000 });
  // The page shows before the repository's state is read.
  const cloned = await desktop.waitForSelector("[data-repo=app] [data-state]:text-is('On main')", { timeout: 30_000 }).then(() => true, () => false);
  check("the clone with the chosen account shows On main", cloned, String(await desktop.textContent("[data-repo=app] [data-state]").catch(() => null)));

  await desktop.goto(web.url + "/settings");
  check("Settings has Oru’s folder", (await desktop.textContent("[data-oru-folder] h2")) === "Oru’s folder");

  await desktop.goto(web.url + "/mail");
  await desktop.click("input[name=provider][value=custom]");
  await desktop.fill("input[name=email]", MAIL_USER);
  await desktop.fill("input[name=password]", "wrong");
  await desktop.fill("input[name=host]", "127.0.0.1");
  await desktop.fill("input[name=port]", "70000");
  check("a port outside 1–65535 disables Connect", await desktop.isDisabled("form[data-mail-connect] button[type=submit]"));
  await desktop.fill("input[name=port]", String(dovecot.port));
  await desktop.click("form[data-mail-connect] button[type=submit]");
  await desktop.waitForSelector("[data-mail-error]");
  check("a wrong password shows the native sentence",
    (await desktop.textContent("[data-mail-error]")) === "Sign-in failed. Check the email address and use an app password (not your normal password).");
  check("a failed connection stores nothing",
    (await desktop.evaluate(async () => Object.keys(await window.__fgEngines.localGeneration.credentials.readPrefix("mail:")))).length === 0);
  await desktop.fill("input[name=password]", MAIL_PASSWORD);
  await desktop.keyboard.press("Enter");
  await desktop.waitForSelector("[data-inbox] [data-mail-count]");
  const text = (sel) => desktop.textContent(sel).then((t) => t?.trim() ?? null);
  check("a new inbox opens on Letters, empty until senders are let in",
    (await text("[data-current-view]")) === "No letters yet. Let people in to Letters from your Doorstep.", await text("[data-current-view]"));
  check("the badge counts the unread mail at the door", (await text("[data-mail-badge]")) === "30", await text("[data-mail-badge]"));
  await desktop.click("[data-view=doorstep]");
  await desktop.waitForSelector("[data-doorstep]");
  const suggested = await desktop.$$eval("[data-doorstep]", (ds) => Object.fromEntries(ds.map((d) =>
    [d.dataset.doorstep, d.querySelector("button.primary")?.dataset.letIn])));
  check("the doorstep suggests a box for each new sender", JSON.stringify([
    suggested["news@list.example.test"], suggested["deals@shop.example.test"], suggested["no-reply@shop.example.test"],
    suggested["noreply@bank.example.test"], suggested["ann@example.test"], suggested["sender3@example.test"],
  ]) === JSON.stringify(["reading", "reading", "receipts", "receipts", "letters", "letters"]), JSON.stringify(suggested));
  check("one entry per sender with its count", (await text("[data-doorstep='sender3@example.test'] .mail-muted")) === "sender3@example.test · 4 messages · new sender",
    await text("[data-doorstep='sender3@example.test'] .mail-muted"));
  const door = (address, action) => desktop.click(`[data-doorstep='${address}'] ${action}`);
  await door("news@list.example.test", "[data-let-in=reading]");
  await door("deals@shop.example.test", "[data-let-in=reading]");
  await door("no-reply@shop.example.test", "[data-let-in=receipts]");
  await door("noreply@bank.example.test", "[data-turn-away]");
  await door("ann@example.test", "[data-let-in=letters]");
  for (let i = 0; i < 7; i++) await door(`sender${i}@example.test`, "[data-let-in=letters]");
  await desktop.waitForSelector("[data-current-view] :text-is('No one new at the door.')");
  check("every sender decided leaves the door empty", true);
  await desktop.click("[data-view=letters]");
  await desktop.waitForSelector("button.mail-row");
  check("Letters holds the let-in senders' first page under New", (await desktop.$$("button.mail-row")).length === 26 &&
    (await text("h3.mail-section")) === "New");
  for (let i = 0; i < 5 && await desktop.$("[data-load-older]"); i++) {
    const n = (await desktop.$$("button.mail-row")).length;
    await desktop.click("[data-load-older]");
    await desktop.waitForFunction((before) => document.querySelectorAll("button.mail-row").length > before || !document.querySelector("[data-load-older]"), n);
  }
  const uids = await desktop.$$eval("button.mail-row", (bs) => bs.map((b) => Number(b.dataset.uid)));
  check(`all ${MESSAGES} letters and Ann's, each once, newest first`, uids.length === MESSAGES + 1 && uids[0] === 80 &&
    uids.slice(1).every((u, i) => u === MESSAGES - i), uids.join(","));
  await desktop.focus("button.mail-row[data-uid='75']");
  await desktop.keyboard.press("j");
  await desktop.keyboard.press("Enter");
  await desktop.waitForSelector("[data-reading-subject]:text-is('Message 74')");
  check("j moves to the next message and Enter opens it", true);
  check("an opened message is no longer shown unread", !(await desktop.getAttribute("button.mail-row[data-uid='74']", "class")).includes("unread"));
  await desktop.click("button.mail-row[data-uid='73']", { modifiers: ["Shift"] });
  await desktop.click("button.mail-row[data-uid='71']");
  await desktop.focus("button.mail-row[data-uid='72']");
  await desktop.keyboard.press("x");
  check("Shift-click, a click with picks and x pick three", (await text("[data-read-stack]")) === "Read as a stack (3 messages)", await text("[data-read-stack]"));
  check("a picked row says so", (await desktop.getAttribute("button.mail-row[data-uid='72']", "aria-label")) === "Pick “Message 72”");
  await desktop.click("[data-read-stack]");
  await desktop.waitForFunction(() => document.querySelectorAll("[data-stack] [data-reading-subject]").length === 3);
  check("the picks read as a stack, in order", (await desktop.$$eval("[data-stack] [data-reading-subject]", (hs) => hs.map((h) => h.textContent)))
    .join() === "Message 73,Message 72,Message 71");
  await desktop.click("text=Clear picks");

  await desktop.click("button.mail-row[data-uid='80']");
  await desktop.waitForSelector("[data-reading-subject]:text-is('Lunch on Friday?')");
  await desktop.click("[data-reading] [data-pile=toReply]");
  await desktop.click("[data-reading] [data-edit-note]");
  await desktop.fill("[data-note-input]", "Ask about the usual place");
  await desktop.click("[data-save-note]");
  await desktop.waitForSelector("[data-reading] [data-note]:text-is('Ask about the usual place')");
  check("a note shows on its message with Edit note", (await text("[data-reading] [data-edit-note]")) === "Edit note");
  await desktop.evaluate(() => {
    const node = document.querySelector("[data-reading] [data-reading-text]").firstChild;
    const range = document.createRange();
    range.setStart(node, 0);
    range.setEnd(node, "Shall we meet at noon?".length);
    getSelection().removeAllRanges();
    getSelection().addRange(range);
  });
  await desktop.click("[data-reading] [data-clip]");
  await desktop.waitForSelector("[data-clip-status]:text-is('Clipped to Mail clips.')");
  const clips = await desktop.evaluate(async () => {
    const rt = window.__fgEngines.localGeneration;
    const { fileId } = JSON.parse(await rt.credentials.get("mail:clips:file"));
    const note = await rt.services.files.open(fileId);
    return [note.file.title, note.file.content];
  });
  check("the selection lands in the Mail clips note as a quote", clips[0] === "Mail clips" &&
    /^## .+ — Lunch on Friday\?\n\nFrom Ann Lee <ann@example\.test>\n\n> Shall we meet at noon\?\n$/.test(clips[1]), JSON.stringify(clips));

  await desktop.click("[data-view=reading]");
  check("Reading explains itself", (await text(".mail-caption")) === "Your newsletters as one continuous read.");
  await desktop.click("button.mail-row[data-uid='77']");
  await desktop.waitForFunction(() => document.querySelectorAll("[data-stack] [data-reading-subject]").length === 2);
  check("Reading reads on from the chosen newsletter", (await desktop.$$eval("[data-stack] [data-reading-subject]", (hs) => hs.map((h) => h.textContent)))
    .join() === "Winter sale,This week in ferns");
  await desktop.click("[data-view=receipts]");
  check("Receipts holds the shop's mail", (await desktop.$$eval("button.mail-row", (bs) => bs.map((b) => b.dataset.uid))).join() === "78");
  await desktop.click("[data-view=turnedAway]");
  await desktop.click("[data-turned-away='noreply@bank.example.test'] [data-undo]");
  await desktop.click("[data-view=doorstep]");
  await desktop.waitForSelector("[data-doorstep='noreply@bank.example.test']");
  check("Remove from Turned away sends the sender back to the door", true);
  await door("noreply@bank.example.test", "[data-turn-away]");

  await desktop.reload();
  await desktop.waitForSelector("[data-inbox] [data-mail-count]");
  check("after a reload the inbox is still connected", (await desktop.textContent("[data-mail-account]")) === MAIL_USER);
  await desktop.waitForSelector("button.mail-row[data-uid='80']");
  check("after a reload the let-in senders are still in Letters", true);
  await desktop.click("[data-view=turnedAway]");
  check("and the turned-away sender is still away", !!(await desktop.$("[data-turned-away='noreply@bank.example.test']")));
  await desktop.click("[data-view=toReply]");
  await desktop.click("[data-pile-entry]");
  await desktop.waitForSelector("[data-stack] [data-reading-subject]:text-is('Lunch on Friday?')");
  check("the pile entry opens its message with its note", (await text("[data-stack] [data-note]")) === "Ask about the usual place");

  // The server renumbers the mailbox: Ann's letter has no Message-ID, so
  // its entry no longer names what sits under its UID.
  dovecot.renumber(1800000000);
  await desktop.click("text=Refresh");
  await desktop.waitForFunction(() => !document.querySelector("[data-updated]")?.textContent?.includes("Updating"));
  await desktop.click("[data-view=toReply]");
  await desktop.click("[data-pile-entry]");
  await desktop.waitForSelector("[data-stack] [data-moved]");
  check("after a UID validity change the pile entry shows nothing of another message",
    !(await desktop.$("[data-stack] [data-reading-subject]")) && !!(await desktop.$("[data-pile-entry]")));

  // The plain browser: no native commands, and the pages say so.
  const other = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--disable-gpu"] });
  const plain = await other.newContext();
  // Over the local generation, as a signed-in web page would have one; asked
  // for before the page's own scripts run, since the first page may move on
  // to another address by itself.
  await plain.addInitScript(() => localStorage.setItem("fg:automation:local-generation", "1"));
  const b = await plain.newPage();
  b.on("pageerror", (e) => errors.push(String(e)));
  await b.goto(web.url + "/projects/prj_x");
  await b.waitForSelector("[data-project-page] p");
  check("on the web the project page points to the desktop app",
    (await b.textContent("[data-project-page] p")) === "The repositories live in a folder on a computer with the Ferngrove desktop app. Open this Project there to work on its code.");
  await other.close();
  check("no page errors", errors.length === 0, errors.join("; "));
} catch (e) {
  check("run", false, e?.stack ?? String(e));
  for (const p of ctx.pages()) console.log("page", p.url(), await p.evaluate(() => document.querySelector("main")?.innerText).catch(() => ""));
} finally {
  await ctx.close().catch(() => undefined);
  native.stdin.end();
  await new Promise((r) => { native.once("exit", r); setTimeout(r, 5000); });
  await web.stop();
  git.stop();
  dovecot.stop();
  rmSync(dir, { recursive: true, force: true });
  rmSync(home, { recursive: true, force: true });
}
process.exit(failures ? 1 : 0);
