// An outside calendar in the real window against Radicale on loopback: the
// account connected in Settings › Calendar (its password in the account
// keychain, never in the account record), its event shown in the month; an
// event made in the Calendar in that calendar found on the server with a
// plain REPORT, edited and deleted there; a change made on the server
// meanwhile refused (412) with the calendar's sentence, kept over a reload;
// disconnecting empties the list, also after a reload.
// Usage: node caldav-webdriver.mjs <WebKitWebDriver> <ferngrove-automation>
import { appHome, checker } from "./support/driver.mjs";
import { icsEvent, startRadicale } from "./support/radicale.mjs";
import { startSession } from "./wd.mjs";
import { pageCall, poll } from "./tasks-scenario.mjs";

const [driverBin, app] = process.argv.slice(2);
const place = await appHome("fg-caldav-wd-", { TZ: "UTC" });
const result = checker();
const check = result.check;
const server = await startRadicale();

let s;
try {
  await server.calendar("/ann/home/", "Home");
  await server.put("/ann/home/lunch.ics", icsEvent("lunch-uid", "Team lunch", "20270112T120000Z"));
  s = await startSession(driverBin, app, place.env);
  await s.useLocalGeneration();
  const runIn = (fn, arg) => s.run(pageCall(fn, arg));
  const wait = (fn, arg, ms = 30_000) => poll(runIn, fn, arg, ms);
  const text = (sel) => runIn((q) => document.querySelector(q)?.textContent ?? null, sel);
  // The write's sentence, without its Dismiss button.
  const writeText = () => runIn(() => {
    const p = document.querySelector("[data-external-write]");
    return p ? [...p.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent).join("").trim() : null;
  });
  const reload = () => s.wd("POST", `/session/${s.id}/refresh`, {});
  const ours = async () => Object.entries(await server.report("/ann/home/")).filter(([href]) => !href.endsWith("/lunch.ics"));

  await s.go("fgapp://localhost/settings");
  await wait(() => !!document.querySelector("[data-calendar-accounts]") && !!window.__fgTest()?.services?.planning, null, 60_000);
  check("Settings › Calendar starts empty", (await text("[data-no-accounts]")) === "No calendar accounts are connected.");
  await s.click("[data-connect-caldav]");
  await s.type('input[name="caldav-url"]', server.origin + "/");
  await s.type('input[name="caldav-user"]', "ann");
  await s.type('input[name="caldav-password"]', "wrong");
  await s.click("[data-caldav-submit]");
  await wait(() => !!document.querySelector("[data-accounts-error]"));
  check("a wrong password is named", (await text("[data-accounts-error]")) === "The server did not accept this user name and password.");
  await s.type('input[name="caldav-password"]', "secret", { clear: true });
  await s.type('input[name="caldav-name"]', "Home server");
  await s.click("[data-caldav-submit]");
  await wait(() => /Home server.*Home/.test(document.querySelector("[data-calendar-account]")?.textContent ?? ""), null, 60_000);
  check("the account is listed with its calendar", /Home server.*CalDAV.*Home/.test(await text("[data-calendar-account]")), await text("[data-calendar-account]"));
  const stored = await runIn(async () => {
    const t = window.__fgTest();
    const [a] = await t.services.planning.integrationAccounts.list();
    return { record: JSON.stringify(a), secret: await t.credentials.get(`calendar.account.${a.id}`) };
  });
  check("the password is in the keychain and not in the account record", !stored.record.includes("secret") &&
    JSON.parse(stored.secret ?? "{}").password === "secret", stored.record);

  await reload();
  await wait(() => !!document.querySelector("[data-calendar-account]"));
  check("the account is still there after a reload", /Home server/.test(await text("[data-calendar-account]")));

  // The server's event in the month.
  await s.go("fgapp://localhost/calendar?view=month&date=2027-01-01");
  const chip = (title) => runIn((t) => [...document.querySelectorAll(".cal-chip")].find((c) => c.textContent.includes(t))?.closest(".cal-day")?.dataset.day ?? null, title);
  await wait(() => [...document.querySelectorAll(".cal-chip-title")].some((x) => x.textContent === "Team lunch"), null, 60_000);
  check("the server's event shows on its day", (await chip("Team lunch")) === "2027-01-12", await chip("Team lunch"));

  // A new event in Home, from the Calendar's form.
  await s.click("[data-new-event]");
  await wait(() => !!document.querySelector("[data-event-form]"));
  await s.type('input[name="title"]', "Dentist");
  await runIn(() => {
    const sel = document.querySelector('select[name="sourceId"]');
    const home = [...sel.options].find((o) => o.textContent === "Home");
    sel.value = home.value;
    sel.dispatchEvent(new Event("change", { bubbles: true }));
    return true;
  });
  await s.click("[data-save-event]");
  await wait(() => !document.querySelector("[data-event-form]"));
  let there = [];
  for (let i = 0; i < 100 && !there.length; i++) { there = await ours(); if (!there.length) await new Promise((r) => setTimeout(r, 200)); }
  check("the event is on the server", there.length === 1 && there[0][1].includes("SUMMARY:Dentist"), JSON.stringify(there));
  const settled = await wait(async () => {
    const [e] = (await window.__fgTest().services.planning.events.list({ profileId: "human" })).filter((x) => x.title === "Dentist");
    return e && !e.externalWrite && e.remoteEventId ? e : null;
  });
  check("the staged write is settled with the server's name for it", there.length === 1 && there[0][0].endsWith(`/${settled.remoteEventId}`),
    JSON.stringify(settled));

  const openEvent = async (title) => {
    await wait((t) => [...document.querySelectorAll(".cal-chip")].some((c) => c.textContent.includes(t)), title);
    await runIn((t) => { [...document.querySelectorAll(".cal-chip")].find((c) => c.textContent.includes(t)).click(); return true; }, title);
    await wait(() => !!document.querySelector("[data-event-details]"));
  };
  const button = (label) => runIn((l) => { [...document.querySelectorAll("button")].find((b) => b.textContent === l).click(); return true; }, label);
  const editTitle = async (from, to) => {
    await openEvent(from);
    await button("Edit");
    await wait(() => !!document.querySelector("[data-event-form]"));
    await s.type('input[name="title"]', to, { clear: true });
    await s.click("[data-save-event]");
    await wait(() => !document.querySelector("[data-event-form]"));
  };
  await wait(() => [...document.querySelectorAll(".cal-chip-title")].some((x) => x.textContent === "Dentist"));
  await editTitle("Dentist", "Dentist at 4");
  let edited = "";
  for (let i = 0; i < 100 && !edited.includes("Dentist at 4"); i++) { edited = (await ours())[0]?.[1] ?? ""; await new Promise((r) => setTimeout(r, 200)); }
  check("the edit reaches the server", edited.includes("SUMMARY:Dentist at 4"), edited.slice(0, 300));

  // Changed on the server meanwhile: the window's next change is refused.
  const href = new URL((await ours())[0][0], server.origin).pathname;
  await server.put(href, edited.replace("SUMMARY:Dentist at 4", "SUMMARY:Moved by the practice"));
  await editTitle("Dentist at 4", "Dentist at 5");
  const refusal = "Home didn't take the last change: it was changed there since it was last read. Sync to see the current version.";
  const write = await wait(async () => {
    const [e] = (await window.__fgTest().services.planning.events.list({ profileId: "human" })).filter((x) => x.title === "Dentist at 5");
    return e?.externalWrite?.state === "failed" ? e.externalWrite : null;
  }).catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await runIn(async () =>
    (await window.__fgTest().services.planning.events.list({ profileId: "human" })).map((x) => [x.title, x.externalWrite])))}`); });
  check("the server's 412 settles the write as refused", write.op === "update", JSON.stringify(write));
  await openEvent("Dentist at 5");
  await wait(() => document.querySelector("[data-external-write]")?.textContent?.includes("didn't"));
  check("the 412 shows the calendar's sentence", (await writeText()) === refusal, await writeText());
  check("the server keeps its own version", ((await ours())[0]?.[1] ?? "").includes("SUMMARY:Moved by the practice"));
  await reload();
  await wait(() => [...document.querySelectorAll(".cal-chip-title")].some((x) => x.textContent === "Dentist at 5"));
  await openEvent("Dentist at 5");
  await wait(() => !!document.querySelector("[data-external-write]"));
  check("the refusal is kept over a reload, beside what was written", (await writeText()) === refusal, await writeText());

  // Read again: the server's version comes in, and the delete goes there.
  await button("Dismiss");
  await wait(() => !document.querySelector("[data-external-write]"));
  await button("Close").catch(() => undefined);
  await runIn(() => { if (!document.querySelector("[data-sync-source]")) document.querySelector(".cal-toolbar button[aria-expanded]").click(); return true; });
  await s.click("[data-sync-source]");
  await wait(() => [...document.querySelectorAll(".cal-chip-title")].some((x) => x.textContent === "Moved by the practice"), null, 30_000)
    .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await runIn(async () => ({
      banner: document.querySelector(".cal-banner")?.textContent ?? null,
      events: (await window.__fgTest().services.planning.events.list({ profileId: "human" })).map((x) => [x.title, x.remoteEventId, x.externalWrite]),
      accounts: await window.__fgTest().services.planning.integrationAccounts.list() })))}`); });
  check("a sync brings the server's version", true);
  await openEvent("Moved by the practice");
  await button("Delete Event");
  await wait(() => [...document.querySelectorAll("button")].some((b) => b.textContent === "Delete"));
  await button("Delete");
  let left = [1];
  for (let i = 0; i < 100 && left.length; i++) { left = await ours(); if (left.length) await new Promise((r) => setTimeout(r, 200)); }
  check("the delete reaches the server", left.length === 0, JSON.stringify(left));

  // Disconnecting.
  await s.go("fgapp://localhost/settings");
  await wait(() => !!document.querySelector("[data-disconnect]"), null, 60_000);
  await s.click("[data-disconnect]");
  await wait(() => !!document.querySelector("[data-no-accounts]"));
  await reload();
  await wait(() => !!document.querySelector("[data-no-accounts]"), null, 60_000);
  const gone = await runIn(async () => {
    const t = window.__fgTest();
    return { accounts: (await t.services.planning.integrationAccounts.list()).length,
      secrets: Object.keys(await t.credentials.readPrefix("calendar.account.")).length };
  });
  check("disconnected: no account and no secret, also after a reload", gone.accounts === 0 && gone.secrets === 0, JSON.stringify(gone));
} catch (e) {
  result.fail(`run: ${e.stack ?? e}`);
} finally {
  await s?.close();
  server.stop();
  await place.close();
}
process.exit(result.failures ? 1 : 0);
