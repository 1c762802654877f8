// Today in the real window (the automation copy through WebKitWebDriver,
// Xvfb), on the local test generation over the window's own databases: a
// day that does not exist shows today, the day's page made from Stoic
// Journal is headed with the long date and keeps what was typed over a
// reload, a sleep routine logged from 23:00 to 07:00 reads 8 h, a task's
// focus timer runs on over a reload, and a routine's automation is
// reviewed (its script previewed in the window) and approved, the approval
// kept over a reload.
// Usage: node today-webdriver.mjs <WebKitWebDriver> <ferngrove-automation>
import { startSession } from "./wd.mjs";
import { appHome, checker } from "./support/driver.mjs";

const [driverBin, app] = process.argv.slice(2);
const place = await appHome("fg-today-wd-");
const result = checker();

let s;
try {
  s = await startSession(driverBin, app, place.env);
  await s.useLocalGeneration();
  const day = await s.exec(`const d = new Date(), p = (n) => String(n).padStart(2, "0");
    return d.getFullYear() + "-" + p(d.getMonth() + 1) + "-" + p(d.getDate());`);
  const long = await s.exec(`return new Date().toLocaleDateString("en-US", { weekday: "long", month: "long", day: "numeric", year: "numeric" });`);
  const open = async (query) => {
    await s.go(`fgapp://localhost/home${query}`);
    return s.until(`const j = document.querySelector(".today-journal");
      return j && j.dataset.journalState !== "loading" ? j.dataset.journalState : null;`, "the journal", 90_000);
  };
  const editorText = () => s.exec(`return [...document.querySelectorAll(".today-editor .cm-line")]
    .map((l) => (l.querySelector(".cm-placeholder") ? "" : l.textContent)).join("\\n");`);

  await open("?date=2025-02-30");
  result.check("a day that does not exist shows today", (await s.exec(`return document.querySelector(".today-screen").dataset.day;`)) === day);
  result.check("the header shows the long date", (await s.exec(`return document.querySelector(".today-date").textContent;`)) === long);

  await s.click('[data-template="builtin-stoic-journal"]');
  const first = await s.until(`return document.querySelector(".today-journal[data-journal-state=ready] .cm-line")?.textContent || null;`, "the new page");
  result.check("Stoic Journal makes a page headed with the long date", first === `# ${long}`, first);
  // The cursor to the end of the page, then typing as a person does.
  await s.exec(`const c = document.querySelector(".today-editor .cm-content"); c.focus();
    const sel = getSelection(); sel.selectAllChildren(c); sel.collapseToEnd(); return true;`);
  await s.type(".today-editor .cm-content", "\nTyped in the window.");
  await s.until(`return document.querySelector('[data-save-state="saved"]') && !document.querySelector('[data-save-state="pending"]') ? true : null;`, "the save");
  await open("");
  await s.until(`return document.querySelector(".today-journal[data-journal-state=ready] .cm-line") ? true : null;`, "the page again");
  const kept = await editorText();
  result.check("what was typed is kept over a reload", kept.startsWith(`# ${long}`) && kept.endsWith("Typed in the window."), JSON.stringify(kept.slice(-60)));

  // A sleep routine: 23:00 to 07:00 reads 8 h, and stays after a reload.
  await s.click(".today-routines .today-card-head button");
  await s.click('[data-preset="sleep"]');
  await s.click(".today-routine-form button[type=submit]");
  await s.until(`return document.querySelector('.today-routine[data-kind="sleep"]') ? true : null;`, "the sleep routine");
  const setTime = (label, value) => s.exec(`const i = [...document.querySelectorAll('.today-routine[data-kind="sleep"] .today-sleep label')]
      .find((l) => l.textContent.startsWith(arguments[0])).querySelector("input");
    i.value = arguments[1]; i.dispatchEvent(new Event("change", { bubbles: true })); return true;`, [label, value]);
  await setTime("Bed time", "23:00");
  await s.until(`return document.querySelector('.today-routine[data-kind="sleep"] input[type=time]')?.value === "23:00" ? true : null;`, "the bed time kept");
  await setTime("Wake time", "07:00");
  const hours = await s.until(`return document.querySelector(".today-sleep-hours")?.textContent || null;`, "the sleep hours");
  result.check("sleep from 23:00 to 07:00 reads 8 h", hours === "8 h", hours);
  await open("");
  const again = await s.until(`return document.querySelector(".today-sleep-hours")?.textContent || null;`, "the sleep hours after a reload");
  result.check("the night is kept over a reload", again === "8 h", again);

  // The focus timer started from a task runs on over a reload: its state
  // is the window's own local storage.
  await s.exec(`const i = document.querySelector('input[aria-label="Add task for today"]'); i.value = "Water plants"; i.form.requestSubmit(); return true;`);
  const timerOf = `[...document.querySelectorAll(".today-task")].find((r) => r.textContent.includes("Water plants"))?.querySelector(".today-timer-button")`;
  await s.until(`return ${timerOf} ? true : null;`, "the quick-added task");
  await s.exec(`${timerOf}.click(); return true;`);
  await s.until(`return ${timerOf}?.textContent === "Timer running" ? true : null;`, "the running timer");
  await open("");
  const running = await s.until(`return ${timerOf}?.textContent || null;`, "the task after a reload");
  result.check("the focus timer still runs after a reload", running === "Timer running" && !!(await s.exec(`return document.querySelector(".today-focus strong")?.textContent === "Water plants";`)), running);

  // A routine's automation: Review runs its workflow's script in the
  // window's script worker ("Running a preview…"), Approve stores the plan,
  // and the approval is kept over a reload.
  await s.run(`const sv = window.__fgEngines.localGeneration.services;
    const script = await sv.files.create({ title: "Stretch plan", format: "stream", profileId: "human",
      content: "fg.createTask(\\"Stretch for \\" + (fg.input as { minutes: number }).minutes + \\" minutes\\", 2);" });
    const wf = await sv.workflows.create({ name: "Morning stretch", script: script.id,
      inputs: { columns: [{ id: "minutes", type: "number" }], defaults: { minutes: 10 } } });
    await sv.planning.routines.putConfig({ kind: "custom", name: "Stretch", color: "#6366f1", icon: "target", enabled: true,
      private: false, showOnCalendar: true, showOnToday: true, sortOrder: 9, config: {},
      automation: { workflowId: wf.id, time: "07:30", paused: false, approval: null } });
    return true;`);
  await open("");
  const card = `[...document.querySelectorAll(".today-routine")].find((r) => r.querySelector("strong")?.textContent === "Stretch")`;
  const firstStatus = await s.until(`const t = ${card}?.querySelector("[data-automation-status]")?.textContent; return t && t !== "…" ? t : null;`, "the automation's status")
    .catch(async (e) => { throw new Error(`${e.message}; the card: ${await s.exec(`return ${card}?.innerText ?? "no card: " + [...document.querySelectorAll(".today-routine strong")].map((e) => e.textContent).join(", ") + " / " + document.querySelector(".today-routines")?.innerText;`)}`); });
  result.check("a never approved automation says so in the window", firstStatus === "Needs your approval", firstStatus);
  await s.exec(`${card}.querySelector("[data-automation-review]").click(); return true;`);
  const summary = await s.until(`return ${card}?.querySelector("[data-automation-preview-summary]")?.textContent || null;`, "the preview", 150_000);
  const label = await s.exec(`return ${card}.querySelector(".today-automation-changes li")?.textContent ?? null;`);
  result.check("the preview ran in the window", summary === "This run would make 1 change. Nothing is applied until you approve." &&
    label === 'task "Stretch for 10 minutes" (p2)', `${summary} / ${label}`);
  await s.exec(`${card}.querySelector("[data-automation-approve]").click(); return true;`);
  const approvedText = await s.until(`const t = ${card}?.querySelector("[data-automation-status]")?.textContent; return t && t.startsWith("Next ") ? t : null;`, "the approval");
  await open("");
  const keptText = await s.until(`const t = ${card}?.querySelector("[data-automation-status]")?.textContent; return t && t !== "…" ? t : null;`, "the status after a reload");
  result.check("the approval is kept over a reload in the window", keptText === approvedText, `${approvedText} / ${keptText}`);
} catch (e) {
  result.check("run", false, String(e.stack ?? e));
} finally {
  await s?.close();
  await place.close();
}
process.exit(result.failures ? 1 : 0);
