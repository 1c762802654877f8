// Projects and mail in the real window (the automation copy through
// WebKitWebDriver, Xvfb), against real peers: the create dialog's preview
// and an empty repository that the project page shows "On main", kept over
// a reload; a clone from git http-backend behind Basic auth with two
// connected accounts for its origin, which asks which one to use; a wrong
// IMAP password that shows the server's sentence and stores nothing; and a
// Dovecot inbox of 2,000 letters and the mail sorting tells apart (a list,
// bulk mail, no-reply senders, a letter without Message-ID): senders let in
// or turned away at the Doorstep, the letters paged through once and in
// order, a pile entry and a note kept over a reload, and the entry that
// shows nothing once the server gives the mailbox a new UID validity.
// Usage: node clients.mjs <WebKitWebDriver> <ferngrove-automation> <project fixtures dir>
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { MAIL_PASSWORD, MAIL_USER, SORTING_MAIL, bareRepository, startDovecot, startGitHttp } from "./peers.mjs";
import { startSession } from "./wd.mjs";
import { appHome, checker } from "./support/driver.mjs";

const [driverBin, app, fixtures] = process.argv.slice(2);
const MESSAGES = 2000;
const TOKEN = "tok-" + "w".repeat(16);
const SIGN_IN_FAILED = "Sign-in failed. Check the email address and use an app password (not your normal password).";

const dovecot = await startDovecot(MESSAGES, SORTING_MAIL);
const place = await appHome("fg-clients-", { FG_TEST_MAIL_CA: dovecot.ca });
const { home } = place;
const served = join(home, "served");
mkdirSync(served);
bareRepository(served, "app");

const result = checker();
const { check } = result;

const git = await startGitHttp(served, "x-access-token", TOKEN, fixtures);

let s;
try {
  s = await startSession(driverBin, app, place.env);
  await s.useLocalGeneration();
  await s.go("fgapp://localhost/");
  await s.until(`return document.querySelector("nav.sidebar") ? true : null;`, "the workspace");
  const text = (css) => s.exec(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? null;`);
  const waitText = (css, want, what) => s.until(`const t = document.querySelector(${JSON.stringify(css)})?.textContent ?? null;
    return ${JSON.stringify(want)} === null ? t : (t === ${JSON.stringify(want)} ? t : null);`, what);

  // An empty repository: the preview, the create, the page, a reload.
  await s.go("fgapp://localhost/projects");
  await s.click("[data-new-project]");
  await s.type("input[name=name]", "App");
  check("the preview of a new repository", await waitText(".projects-preview", "app, a new repository on main", "the preview").catch((e) => e.message) === "app, a new repository on main");
  check("the dialog shows where projects live", /\/\.oru\/fs\/projects$/.test((await text("[data-projects-dir]")) ?? ""), await text("[data-projects-dir]"));
  await s.click("form[data-create-project] button[type=submit]");
  const onMain = await s.until(`return location.pathname.startsWith("/projects/prj_") && document.querySelector("[data-state]")?.textContent === "On main"
    ? location.pathname : null;`, "the project page", 90_000).catch((e) => e.message);
  check("the new project's page shows On main", String(onMain).startsWith("/projects/prj_"), onMain);
  check("the page shows the folder", /\/\.oru\/fs\/projects\/app$/.test((await text("[data-project-path]")) ?? ""), await text("[data-project-path]"));
  await s.go("fgapp://localhost" + onMain);
  const kept = await s.until(`return document.querySelector("[data-state]")?.textContent === "On main" ? document.querySelector("h1").textContent : null;`, "the page after a reload").catch((e) => e.message);
  check("after a reload the project is still there", kept === "App", kept);

  // Two accounts for one origin: the dialog asks which to clone with.
  await s.run(`const c = window.__fgEngines.localGeneration.credentials;
    for (const [id, label, token] of [["w", "Work", ${JSON.stringify(TOKEN)}], ["h", "Home", "wrong-token-123456"]])
      await c.set("forge:" + id, JSON.stringify({ id, provider: "gitea", label, baseUrl: ${JSON.stringify(git.origin)}, token, insecureAcknowledged: true }),
        { kind: "secret", label, service: "forge" });
    return true;`);
  await s.go("fgapp://localhost/projects");
  await s.click("[data-new-project]");
  await s.type("input[name=name]", "Web");
  await s.click("input[name=start][value=clone]");
  await s.type("input[name=clone]", git.url("app.git"));
  const clonePreview = `app, cloned from ${git.url("app.git")}`;
  check("the preview of a clone", await waitText(".projects-preview", clonePreview, "the clone preview").catch((e) => e.message) === clonePreview);
  await s.click("form[data-create-project] button[type=submit]");
  const choice = await s.until(`const c = document.querySelector("[data-forge-choice]");
    return c ? { text: c.querySelector("p").textContent, buttons: [...c.querySelectorAll("button")].map((b) => b.textContent) } : null;`, "the forge choice").catch((e) => ({ error: e.message }));
  check("two accounts for one origin ask which to use",
    choice.text === `More than one connected account can clone from ${git.origin}. Clone with:` && choice.buttons?.join(",") === "Home,Work", JSON.stringify(choice));
  await s.exec(`[...document.querySelectorAll("[data-forge-choice] button")].find((b) => b.textContent === "Work").click(); return true;`);
  const cloned = await s.until(`return document.querySelector("[data-repo=app] [data-state]")?.textContent === "On main" && document.querySelector("h1").textContent === "Web" ? true : null;`,
    "the cloned project's page", 90_000).catch((e) => e.message);
  check("the clone with the chosen account shows On main", cloned === true, cloned);
  check("the clone sent the chosen account's token", /auth=good/.test(git.log()), git.log().slice(-300));

  // Mail: a wrong password shows the server's sentence and stores nothing.
  await s.go("fgapp://localhost/mail");
  await s.click("input[name=provider][value=custom]");
  await s.type("input[name=email]", MAIL_USER);
  await s.type("input[name=password]", "not the password");
  await s.type("input[name=host]", "127.0.0.1");
  await s.type("input[name=port]", String(dovecot.port), { clear: true });
  await s.click("form[data-mail-connect] button[type=submit]");
  const refused = await s.until(`return document.querySelector("[data-mail-error]")?.textContent ?? null;`, "the sign-in error").catch((e) => e.message);
  check("a wrong password shows the native sentence", refused === SIGN_IN_FAILED, refused);
  const storedAfterFailure = await s.run(`return Object.keys(await window.__fgEngines.localGeneration.credentials.readPrefix("mail:"));`);
  check("a failed connection stores nothing", storedAfterFailure.length === 0, JSON.stringify(storedAfterFailure));

  await s.type("input[name=password]", MAIL_PASSWORD, { clear: true });
  await s.click("form[data-mail-connect] button[type=submit]");
  const badge = await s.until(`return document.querySelector("[data-mail-badge]")?.textContent ?? null;`, "the inbox", 60_000).catch((e) => e.message);
  check("a new inbox counts its first page at the door", badge === "30", badge);
  await s.click("[data-view=doorstep]");
  const suggested = await s.until(`const ds = [...document.querySelectorAll("[data-doorstep]")];
    return ds.length ? Object.fromEntries(ds.map((d) => [d.dataset.doorstep, d.querySelector("button.primary")?.dataset.letIn])) : null;`, "the doorstep");
  check("List-Id and Precedence: bulk are suggested for Reading, no-reply senders for Receipts",
    JSON.stringify([suggested["news@list.example.test"], suggested["deals@shop.example.test"], suggested["no-reply@shop.example.test"],
      suggested["noreply@bank.example.test"], suggested["ann@example.test"], suggested["sender1@example.test"]])
      === JSON.stringify(["reading", "reading", "receipts", "receipts", "letters", "letters"]), JSON.stringify(suggested));
  const decide = (address, action) => s.click(`[data-doorstep='${address}'] ${action}`);
  await decide("news@list.example.test", "[data-let-in=reading]");
  await decide("deals@shop.example.test", "[data-let-in=reading]");
  await decide("no-reply@shop.example.test", "[data-let-in=receipts]");
  await decide("noreply@bank.example.test", "[data-turn-away]");
  await decide("ann@example.test", "[data-let-in=letters]");
  for (let i = 0; i < 7; i++) await decide(`sender${i}@example.test`, "[data-let-in=letters]");
  const emptyDoor = await waitText("[data-current-view]", "No one new at the door.", "an empty doorstep").catch((e) => e.message);
  check("every sender decided leaves the door empty", emptyDoor === "No one new at the door.", emptyDoor);
  await s.click("[data-view=letters]");
  const first = await s.until(`const n = document.querySelectorAll("button.mail-row").length; return n ? n : null;`, "the first page", 60_000).catch((e) => e.message);
  check("the first page's letters: the let-in senders' 25 and Ann's", first === 26, first);
  const paged = await s.run(`const wait = (ms) => new Promise((r) => setTimeout(r, ms));
    for (let i = 0; i < 200; i++) {
      const more = document.querySelector("[data-load-older]");
      if (!more) break;
      const before = document.querySelectorAll("button.mail-row").length;
      if (!more.disabled) more.click();
      for (let j = 0; j < 300 && document.querySelectorAll("button.mail-row").length === before && document.querySelector("[data-load-older]"); j++) await wait(50);
    }
    return [...document.querySelectorAll("button.mail-row")].map((b) => Number(b.dataset.uid));`).catch((e) => [e.message]);
  const expected = [MESSAGES + SORTING_MAIL.length, ...Array.from({ length: MESSAGES }, (_, i) => MESSAGES - i)];
  check(`paging through ${MESSAGES} letters shows each once, newest first`,
    paged.length === expected.length && paged.every((u, i) => u === expected[i]), `${paged.length} rows: ${paged.slice(0, 5)}…${paged.slice(-5)}`);
  await s.click("button.mail-row[data-uid='2000']");
  const subject = await waitText("[data-reading-subject]", "Message 2000", "the opened message").catch(() => null);
  check("opening a message shows it", subject === "Message 2000", await text("[data-reading]"));
  const stored = await s.run(`return Object.keys(await window.__fgEngines.localGeneration.credentials.readPrefix("mail:")).sort();`);
  check("the account and its app password are stored", stored.join(",") === `mail:account,mail:${MAIL_USER}`, JSON.stringify(stored));

  // Ann's letter (no Message-ID) goes on To reply with a note.
  await s.click("button.mail-row[data-uid='2005']");
  await waitText("[data-reading-subject]", "Lunch on Friday?", "Ann's letter");
  await s.click("[data-reading] [data-pile=toReply]");
  await s.click("[data-reading] [data-edit-note]");
  await s.type("[data-note-input]", "Ask about the usual place");
  await s.click("[data-save-note]");
  const note = await waitText("[data-reading] [data-note]", "Ask about the usual place", "the note").catch((e) => e.message);
  check("a note shows on its message", note === "Ask about the usual place", note);
  await s.click("[data-view=reading]");
  const reading = await s.until(`const r = [...document.querySelectorAll("button.mail-row")].map((b) => b.dataset.uid); return r.length ? r.join() : null;`, "Reading");
  check("Reading holds the list and the bulk mail", reading === "2002,2001", reading);
  await s.click("[data-view=receipts]");
  const receipts = await s.until(`const r = [...document.querySelectorAll("button.mail-row")].map((b) => b.dataset.uid); return r.length ? r.join() : null;`, "Receipts");
  check("Receipts holds the shop's no-reply mail", receipts === "2003", receipts);

  await s.go("fgapp://localhost/mail");
  const again = await s.until(`const n = document.querySelectorAll("button.mail-row").length; return n ? document.querySelector("[data-mail-account]").textContent : null;`,
    "the inbox after a reload").catch((e) => e.message);
  check("after a reload the inbox is still connected, its letters still let in", again === MAIL_USER, again);
  await s.click("[data-view=turnedAway]");
  const away = await s.until(`return document.querySelector("[data-turned-away]")?.dataset.turnedAway ?? null;`, "Turned away").catch((e) => e.message);
  check("the turned-away sender is still away after a reload", away === "noreply@bank.example.test", away);
  await s.click("[data-view=toReply]");
  await s.click("[data-pile-entry]");
  const keptNote = await waitText("[data-stack] [data-note]", "Ask about the usual place", "the pile entry").catch((e) => e.message);
  check("the pile entry opens its message with its note after a reload", keptNote === "Ask about the usual place", keptNote);

  // A new UID validity: the entry's key names another message now.
  dovecot.renumber(1800000000);
  await s.click("[data-inbox] .mail-toolbar button");
  await s.until(`return document.querySelector("[data-updated]")?.textContent?.startsWith("Updated") ? true : null;`, "the refresh");
  await s.click("[data-view=toReply]");
  await s.click("[data-pile-entry]");
  const moved = await s.until(`return document.querySelector("[data-stack] [data-moved]")?.textContent ?? null;`, "the moved entry").catch((e) => e.message);
  check("after a UID validity change the pile entry shows nothing of another message",
    moved === "This message is no longer at its place in your inbox.", moved);
} catch (e) {
  result.fail(String(e.stack ?? e));
} finally {
  await s?.close();
  git.stop();
  dovecot.stop();
  await place.close();
}
process.exit(result.failures ? 1 : 0);
