// Today end to end in Debian's Chromium, on the local test generation,
// under the application's own content security policy: a day that does not
// exist shows today, "/today" opens the start page, the day's page made
// from Stoic Journal is headed with the long date, typed text survives a
// reload, and another day keeps its own page; a quick-added task tagged
// twice in two cases, its focus timer and the day's focus minutes, the
// greeting's name from the profile, title editing, an event whose end equals
// its start, a night from
// 23:00 to 07:00 and period starts 28 and 29 days apart, each kept over a
// reload; a routine's automation reviewed (its script previewed through the
// script worker) and approved, kept over a reload, paused and resumed, asking
// again after its script changed, its failed last run and a failing preview;
// a subscription's item added to the library; a library template made into
// a day's page.
// Usage: node today.mjs <dist> <web-dir> <repo>
import { applicationPolicy } from "./csp.mjs";
import { checks, launchChromium, serveDist } from "./chromium.mjs";

const [dist, webDir, repo] = process.argv.slice(2);
const { server, origin } = await serveDist(dist, { policy: applicationPolicy(repo) });
const chromium = await launchChromium(webDir);
const browser = chromium.browser;
const result = checks();
const check = result.check;
const problems = [];

const pad = (n) => String(n).padStart(2, "0");
const now = new Date();
const todayKey = `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
const longOf = (d) => d.toLocaleDateString("en-US", { weekday: "long", month: "long", day: "numeric", year: "numeric" });
const editorText = (page) => page.evaluate(() =>
  [...document.querySelectorAll(".today-editor .cm-content .cm-line")].map((l) => (l.querySelector(".cm-placeholder") ? "" : l.textContent)).join("\n"));
const runtime = "window.__fgEngines.localGeneration";
// The next 07:30 on this machine's clock.
const nextStretch = () => {
  const d = new Date();
  const at = new Date(d.getFullYear(), d.getMonth(), d.getDate(), 7, 30);
  return at > d ? at : new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1, 7, 30);
};

async function openDay(page, query) {
  await page.goto(`${origin}/home${query}`);
  await page.waitForSelector("[data-local-generation=open] .today-screen");
  await page.waitForSelector(".today-journal:not([data-journal-state=loading])");
}

try {
  const page = browser.pages()[0] ?? (await browser.newPage());
  page.on("pageerror", (e) => problems.push(`page error: ${e}`));
  page.on("console", (m) => { if (/Content Security Policy|Refused to/.test(m.text())) problems.push(`policy: ${m.text()}`); });
  // Signed out, the app shows sign-in: the views open over the local test
  // generation a driven page asks for under its key.
  await page.goto(origin + "/");
  await page.evaluate(() => localStorage.setItem("fg:automation:local-generation", "1"));

  await openDay(page, "?date=2025-02-30");
  check("a day that does not exist shows today", (await page.getAttribute(".today-screen", "data-day")) === todayKey,
    await page.getAttribute(".today-screen", "data-day"));
  check("the header shows today's long date", (await page.textContent(".today-date")) === longOf(now), await page.textContent(".today-date"));
  check("the greeting fits the hour", /^Good (morning|afternoon|evening)/.test(await page.textContent(".today-header h1")));

  await page.goto(`${origin}/today`);
  await page.waitForFunction(() => location.pathname !== "/today");
  check("/today opens the start page", new URL(page.url()).pathname !== "/today", page.url());

  await openDay(page, "");
  check("without a page, Start your day offers the templates", (await page.$$(".today-templates button")).length >= 17);
  await page.click('[data-template="builtin-stoic-journal"]');
  await page.waitForSelector(".today-journal[data-journal-state=ready] .cm-line");
  const first = (await editorText(page)).split("\n")[0];
  check("Stoic Journal makes a page headed with the long date", first === `# ${longOf(now)}`, first);

  await page.click(".today-editor .cm-content");
  await page.keyboard.press("Control+End");
  await page.keyboard.type("\nTyped on Today.");
  await page.waitForSelector('[data-save-state="saved"]', { timeout: 5000 });
  await page.waitForTimeout(100);
  await page.reload();
  await page.waitForSelector(".today-journal[data-journal-state=ready] .cm-line");
  const kept = await editorText(page);
  check("typed text survives a reload", kept.split("\n")[0] === `# ${longOf(now)}` && kept.endsWith("Typed on Today."), JSON.stringify(kept.slice(-80)));
  const stored = await page.evaluate(`(${runtime}).services.files.getDaily("human", "${todayKey}")`);
  check("the page is the day's File with its fixed identifier", stored && stored.id === `daily-human-${todayKey}` && stored.dailyDate === todayKey,
    JSON.stringify(stored && { id: stored.id, dailyDate: stored.dailyDate }));

  await openDay(page, "?date=2025-03-03");
  check("another day has no page yet", (await page.getAttribute(".today-journal", "data-journal-state")) === "missing");
  check("it says so with its date", (await page.textContent(".today-start")).includes("No journal entry for Monday, March 3, 2025."));
  await page.click('[data-template="blank"]');
  await page.waitForSelector(".today-journal[data-journal-state=ready]");
  await page.click(".today-editor .cm-content");
  await page.keyboard.type("March the third");
  await page.waitForSelector('[data-save-state="saved"]', { timeout: 5000 });
  await page.reload();
  await page.waitForSelector(".today-journal[data-journal-state=ready] .cm-line");
  check("that day keeps its own page", (await editorText(page)) === "March the third", await editorText(page));
  await openDay(page, "");
  await page.waitForSelector(".today-journal[data-journal-state=ready] .cm-line");
  check("today's page is unchanged", (await editorText(page)).endsWith("Typed on Today."));

  // The day's tasks: quick add with a tag written twice in two cases.
  const rt = `(${runtime})`;
  await page.evaluate(`${rt}.services.tags.create({ name: "family", color: "#000000", profileId: "human" })`);
  await openDay(page, "");
  await page.fill('input[aria-label="Add task for today"]', "Call #Family #family");
  await page.press('input[aria-label="Add task for today"]', "Enter");
  await page.waitForSelector('.today-task-group h3:text("#family")');
  await page.reload();
  await page.waitForSelector(".today-task");
  const added = await page.evaluate(`${rt}.services.tasks.list({ profileId: "human" })`);
  const tags = await page.evaluate(`${rt}.services.tags.list({ profileId: "human" })`);
  check("the quick-added task is titled with the word alone, tagged once with the existing tag, priority 2",
    added.length === 1 && added[0].title === "Call" && added[0].priority === 2 && JSON.stringify(added[0].tagIds) === JSON.stringify([tags.find((t) => t.name === "family").id])
      && tags.filter((t) => t.name.toLowerCase() === "family").length === 1, JSON.stringify(added.map((t) => [t.title, t.priority, t.tagIds])));
  check("it is shown under its tag after a reload", (await page.textContent('.today-task-group:has(h3:text("#family")) .today-task-title')) === "Call");

  // The focus timer: started from the task, kept over a reload; a session
  // that ran its length counts in the day's activity.
  const callRow = '.today-task:has(.today-task-title:text("Call"))';
  await page.click(`${callRow} button:text("Start timer")`);
  await page.waitForSelector(`${callRow} button[aria-pressed=true]:text("Timer running")`);
  check("the focus bar names the task", (await page.textContent(".today-focus strong")) === "Call", await page.textContent(".today-focus"));
  await page.reload();
  await page.waitForSelector(`${callRow} button:text("Timer running")`);
  check("the timer still runs after a reload", /^(25:00|24:\d\d) left$/.test(await page.textContent(".today-focus-clock")), await page.textContent(".today-focus-clock"));
  await page.evaluate(() => {
    const kept = JSON.parse(localStorage.getItem("fg:timer"));
    // Ended two seconds ago, so on today's date however near midnight.
    kept.running.startedAt = Date.now() - kept.running.minutes * 60_000 - 2000;
    localStorage.setItem("fg:timer", JSON.stringify(kept));
  });
  await page.reload();
  await page.waitForSelector("[data-focus-minutes]");
  check("a session that ran its length counts 25 minutes today", (await page.textContent("[data-focus-minutes]")) === "25 minutes in local focus sessions",
    await page.textContent("[data-focus-minutes]"));
  check("and the timer has stopped", (await page.$(".today-focus")) === null && (await page.$(`${callRow} button:text("Start timer")`)) !== null);

  // The greeting names the person by their profile, first name first.
  await page.evaluate(`${rt}.services.profiles.put("human", { name: "Ada Lovelace" })`);
  await page.waitForFunction(() => /, Ada Lovelace!$/.test(document.querySelector(".today-header h1")?.textContent ?? ""));
  await page.evaluate(`${rt}.services.profiles.put("human", { firstName: "Ada" })`);
  await page.reload();
  await page.waitForFunction(() => /^Good (morning|afternoon|evening), Ada!$/.test(document.querySelector(".today-header h1")?.textContent ?? ""), null, { timeout: 5000 })
    .catch(() => undefined);
  check("the greeting names the person by first name after a reload", /^Good (morning|afternoon|evening), Ada!$/.test(await page.textContent(".today-header h1")),
    await page.textContent(".today-header h1"));

  // Title editing in place: Escape restores, Enter saves, kept over a reload.
  await page.click(`${callRow} .today-task-title`);
  await page.keyboard.type(" later");
  await page.keyboard.press("Escape");
  check("Escape leaves the title as it was", (await page.textContent(`${callRow} .today-task-title`)) === "Call");
  await page.click(`${callRow} .today-task-title`);
  await page.fill('input[aria-label="Task title"]', "Call mum");
  await page.keyboard.press("Enter");
  await page.waitForSelector('.today-task-title:text("Call mum")');
  await page.reload();
  await page.waitForSelector('.today-task-title:text("Call mum")');
  check("Enter saves the new title, kept over a reload",
    (await page.evaluate(`${rt}.services.tasks.list({ profileId: "human" })`)).map((t) => t.title).join() === "Call mum");

  // The schedule: an end equal to the start becomes an hour later.
  await page.click('.today-schedule button:text("Add event")');
  await page.fill('input[aria-label="Event title"]', "Stand-up");
  await page.fill('input[aria-label="Start time"]', "10:00");
  await page.fill('input[aria-label="End time"]', "10:00");
  await page.click('.today-event-form button[type=submit]');
  await page.waitForSelector('.today-event:has-text("Stand-up")');
  await page.reload();
  await page.waitForSelector('.today-event:has-text("Stand-up")');
  check("an event from 10:00 to 10:00 ends at 11:00, in the morning, after a reload",
    (await page.textContent('.today-part[data-part=Morning] .today-event:has-text("Stand-up") .today-event-time')) === "10:00 AM – 11:00 AM",
    await page.textContent('.today-event:has-text("Stand-up") .today-event-time'));

  // Routines: a night from 23:00 to 07:00 reads 8 h.
  await page.click('.today-routines button:text("Add routine")');
  await page.click('[data-preset="sleep"]');
  await page.click('.today-routine-form button[type=submit]');
  const sleep = '.today-routine[data-kind="sleep"]';
  await page.waitForSelector(sleep);
  await page.fill(`${sleep} label:has-text("Bed time") input`, "23:00");
  await page.dispatchEvent(`${sleep} label:has-text("Bed time") input`, "change");
  await page.fill(`${sleep} label:has-text("Wake time") input`, "07:00");
  await page.dispatchEvent(`${sleep} label:has-text("Wake time") input`, "change");
  await page.waitForSelector(".today-sleep-hours");
  check("sleep from 23:00 to 07:00 reads 8 h", (await page.textContent(".today-sleep-hours")) === "8 h", await page.textContent(".today-sleep-hours"));
  await page.reload();
  await page.waitForSelector(".today-sleep-hours");
  check("the night is kept over a reload", (await page.textContent(".today-sleep-hours")) === "8 h");

  // The cycle: starts 28 and 29 days apart learn a 29-day cycle.
  await page.click('.today-routines button:text("Add routine")');
  await page.click('[data-preset="period"]');
  await page.click('.today-routine-form button[type=submit]');
  const cycle = '.today-routine[data-kind="period"]';
  await page.waitForSelector(cycle);
  const routineId = await page.getAttribute(cycle, "data-routine-id");
  const back = (n) => { const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() - n); return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`; };
  for (const date of [back(67), back(39), back(10)])
    await page.evaluate(`${rt}.services.planning.routines.putEntry({ routineId: "${routineId}", date: "${date}", kind: "period", data: { day: 1, flow: "medium" }, completed: true })`);
  await page.reload();
  await page.waitForSelector(`${cycle} [data-cycle-length]`);
  check("period starts 28 and 29 days apart give a 29-day cycle", (await page.getAttribute(`${cycle} [data-cycle-length]`, "data-cycle-length")) === "29",
    await page.getAttribute(`${cycle} [data-cycle-length]`, "data-cycle-length"));
  const next = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 19);
  check("the next start is predicted a cycle after the last", (await page.textContent(`${cycle} [data-cycle-phase]`)) ===
    `Next: ${next.toLocaleDateString("en-US", { month: "short", day: "numeric" })}`, await page.textContent(`${cycle} [data-cycle-phase]`));

  // An automation: its workflow's script previewed (nothing applied) and
  // approved, the approval kept over a reload, paused and resumed, asked
  // for again once the script changes, and a failed last run.
  const stretchSetup = await page.evaluate(`(async () => {
    const s = ${rt}.services;
    const script = await s.files.create({ title: "Stretch plan", format: "stream", profileId: "human",
      content: "const minutes: number = (fg.input as { minutes: number }).minutes;\\nfg.createTask(\`Stretch for \${minutes} minutes\`, 2);" });
    const wf = await s.workflows.create({ name: "Morning stretch", script: script.id,
      inputs: { columns: [{ id: "minutes", type: "number" }], defaults: { minutes: 10 } } });
    await s.planning.routines.putConfig({ kind: "custom", name: "Stretch", color: "#6366f1", icon: "target", enabled: true,
      private: false, showOnCalendar: true, showOnToday: true, sortOrder: 9, config: {},
      automation: { workflowId: wf.id, time: "07:30", paused: false, approval: null } });
    return { scriptId: script.id, workflowId: wf.id };
  })()`);
  await page.reload();
  const stretch = '.today-routine:has(strong:text("Stretch"))';
  const statusOf = () => page.textContent(`${stretch} [data-automation-status]`);
  await page.waitForSelector(`${stretch} [data-automation-status]:text-is("Needs your approval")`).catch(() => undefined);
  check("a never approved automation says so", (await statusOf()) === "Needs your approval", await statusOf());
  check("workflows can be reviewed here", (await page.$(`${stretch} [data-workflows-unavailable]`)) === null);
  const tasksBefore = await page.evaluate(`${rt}.services.tasks.list({ profileId: "human" }).then((l) => l.length)`);
  await page.click(`${stretch} [data-automation-review]`);
  const running = await page.waitForSelector(`${stretch} [data-automation-running]`, { timeout: 5000 }).then((e) => e.textContent()).catch(() => null);
  check("Review runs a preview", running === "Running a preview…", running);
  await page.waitForSelector(`${stretch} [data-automation-preview-summary]`, { timeout: 150_000 });
  check("the preview says what it would make", (await page.textContent(`${stretch} [data-automation-preview-summary]`)) ===
    "This run would make 1 change. Nothing is applied until you approve.", await page.textContent(`${stretch} [data-automation-preview-summary]`));
  check("with the workflow's input row", (await page.textContent(`${stretch} .today-automation-changes li`)) === 'task "Stretch for 10 minutes" (p2)',
    await page.textContent(`${stretch} .today-automation-changes li`));
  check("and applies nothing", (await page.evaluate(`${rt}.services.tasks.list({ profileId: "human" }).then((l) => l.length)`)) === tasksBefore);
  await page.click(`${stretch} [data-automation-approve]`);
  await page.waitForSelector(`${stretch} [data-automation-status]:text-matches("^Next ")`, { timeout: 10_000 }).catch(() => undefined);
  const nextText = `Next ${nextStretch().toLocaleString("en-US", { weekday: "short", hour: "numeric", minute: "2-digit", hour12: true })}`;
  check("Approve stores the plan and the automation waits for its time", (await statusOf()) === nextText, `${await statusOf()} / ${nextText}`);
  await page.reload();
  await page.waitForSelector(`${stretch} [data-automation-status]:text-matches("^Next ")`, { timeout: 10_000 }).catch(() => undefined);
  check("the approval is kept over a reload", (await statusOf()) === nextText, await statusOf());
  const approvedAuto = await page.evaluate(`${rt}.services.planning.routines.listConfigs().then((l) => l.find((r) => r.name === "Stretch").automation)`);
  check("the approval covers the kinds of change it saw", JSON.stringify(approvedAuto.approval?.effectKinds) === '["createTask"]' &&
    /^sha256:/.test(approvedAuto.codeHash ?? ""), JSON.stringify(approvedAuto));
  await page.click(`${stretch} button:text("Pause")`);
  await page.waitForSelector(`${stretch} [data-automation-status]:text-is("Paused")`);
  await page.reload();
  await page.waitForSelector(`${stretch} button:text("Resume")`);
  check("paused is kept over a reload", (await statusOf()) === "Paused");
  await page.click(`${stretch} button:text("Resume")`);
  await page.waitForSelector(`${stretch} [data-automation-status]:text-matches("^Next ")`);
  await page.evaluate(`(async () => {
    const s = ${rt}.services;
    const opened = await s.files.open("${stretchSetup.scriptId}");
    await s.files.save(opened, { content: opened.file.content.replace("Stretch for", "Stretch well for") });
  })()`);
  await page.reload();
  await page.waitForSelector(`${stretch} [data-automation-status]:text-is("Needs approval — the workflow’s code changed")`).catch(() => undefined);
  check("a changed script needs approval again", (await statusOf()) === "Needs approval — the workflow’s code changed", await statusOf());
  const stretchId = await page.getAttribute(stretch, "data-routine-id");
  await page.click(`${stretch} [data-automation-review]`);
  await page.waitForSelector(`${stretch} [data-automation-approve]`, { timeout: 150_000 });
  await page.click(`${stretch} [data-automation-approve]`);
  await page.waitForSelector(`${stretch} [data-automation-status]:text-matches("^Next ")`);
  await page.evaluate(`${rt}.services.planning.workflowRuns.record({ workflowId: "${stretchSetup.workflowId}", routineId: "${stretchId}", status: "failed",
    trigger: "schedule", startedAt: new Date().toISOString(), finishedAt: new Date().toISOString(), details: ["The list is gone"] })`);
  await page.waitForSelector(`${stretch} [data-automation-status]:text-is("Last run failed: The list is gone")`).catch(() => undefined);
  check("an approved automation whose last run failed says why", (await statusOf()) === "Last run failed: The list is gone", await statusOf());
  // A script that throws is shown with its error and offers no approval.
  // (Each reload starts the script worker's compiler again, which a busy
  // machine takes long to do: every first preview after one waits as long.)
  await page.evaluate(`(async () => {
    const s = ${rt}.services;
    const opened = await s.files.open("${stretchSetup.scriptId}");
    await s.files.save(opened, { content: "throw new Error(\\"No mat today\\");" });
  })()`);
  await page.reload();
  await page.waitForSelector(`${stretch} [data-automation-review]`);
  await page.click(`${stretch} [data-automation-review]`);
  await page.waitForSelector(`${stretch} :is([data-automation-preview-error], [data-automation-failure])`, { timeout: 150_000 });
  const failed = await page.textContent(`${stretch} :is([data-automation-preview-error], [data-automation-failure])`);
  const asPreview = (await page.$(`${stretch} [data-automation-preview-error]`)) !== null;
  check("a failing preview shows its error", asPreview && failed.includes("No mat today") && (await page.$(`${stretch} [data-automation-approve]`)) === null,
    `${asPreview ? "preview" : "failure"}: ${failed}`);

  // Feed items: a shown subscription's new item goes into the library as a
  // note that opens; once imported it is no longer offered.
  await page.evaluate(`(async () => {
    // As sync would bring them: written in a transaction of their own.
    await ${rt}.storage.tx(async (st) => {
    await st.put("subscriptions", { id: "sub-moss", title: "Field notes", kind: "rss", surfaces: ["today"] });
    await st.put("subscriptions", { id: "sub-other", title: "Elsewhere", kind: "rss", surfaces: ["listen"] });
    await st.put("subscriptionItems", { id: "item-new", subscriptionId: "sub-moss", title: "Moss in winter", url: "https://example.org/moss",
      summary: "Green all year <b>round</b>.", publishedAt: new Date(Date.now() - 3600000).toISOString() });
    await st.put("subscriptionItems", { id: "item-old", subscriptionId: "sub-moss", title: "Last month", publishedAt: new Date(Date.now() - 10 * 86400000).toISOString() });
    await st.put("subscriptionItems", { id: "item-elsewhere", subscriptionId: "sub-other", title: "Not on Today", publishedAt: new Date().toISOString() });
    });
  })()`);
  await openDay(page, "");
  await page.waitForSelector(".today-feed-item");
  check("only the shown subscription's new item is offered", (await page.$$eval(".today-feed-item button", (b) => b.map((x) => x.textContent.trim()))).join("|")
    === "Add to library: Moss in winter", await page.textContent(".today-feed"));
  await page.click('.today-feed-item button:text("Add to library: Moss in winter")');
  await page.waitForFunction(() => location.pathname.startsWith("/notes/") && location.search === "?from=today");
  await page.waitForSelector(".cm-content");
  const noteText = await page.evaluate(() => document.querySelector(".cm-content")?.textContent ?? "");
  check("the item opens as a note with its link, its HTML kept as text", noteText.includes("Moss in winter") && noteText.includes("https://example.org/moss")
    && noteText.includes("\\<b\\>round"), noteText);
  await openDay(page, "");
  await page.waitForSelector(".today-feed .today-muted:text(\"Nothing new from your subscriptions this week.\")");
  await page.reload();
  await page.waitForSelector(".today-feed .today-muted:text(\"Nothing new from your subscriptions this week.\")");
  check("an imported item is not offered again after a reload", (await page.$(".today-feed-item")) === null);

  // A library template: a reference to the person's own note, offered for a
  // day without a page and made into that day's page with its variables.
  await page.evaluate(`(async () => {
    const note = await ${rt}.services.files.create({ title: "Morning pages", content: "---\\ncategory: daily\\n---\\n# {{date}}\\n\\nThree pages.\\n", format: "markdown" });
    await ${rt}.storage.tx((st) => st.put("fileTemplates", { id: "ref-morning", kind: "file", fileId: note.id, profileId: "human", name: "Morning pages" }));
  })()`);
  await openDay(page, "?date=2025-03-04");
  await page.waitForSelector('[data-template="reference:ref-morning"]');
  check("the library's entry is offered with the default description",
    (await page.textContent('[data-template="reference:ref-morning"]')) === "Morning pagesSaved Markdown template", await page.textContent('[data-template="reference:ref-morning"]'));
  await page.click('[data-template="reference:ref-morning"]');
  await page.waitForSelector(".today-journal[data-journal-state=ready] .cm-line");
  await page.reload();
  await page.waitForSelector(".today-journal[data-journal-state=ready] .cm-line");
  check("the page made from it is headed with that day's long date, kept over a reload",
    (await editorText(page)) === "# Tuesday, March 4, 2025\n\nThree pages.\n", JSON.stringify(await editorText(page)));

  // A long day: the section's first frame holds what a window shows and the
  // rest follows; what is shown, its order and the "Show more" count are
  // those of the whole day.
  {
    const dueToday = new Date(now.getFullYear(), now.getMonth(), now.getDate(), 23, 59, 59, 999).toISOString();
    await page.evaluate(async (due) => {
      const rt = window.__fgEngines.localGeneration;
      for (let i = 0; i < 60; i++) await rt.services.tasks.create({ title: `Due ${String(i).padStart(2, "0")}`, dueDate: due, profileId: "human" });
      for (let i = 0; i < 30; i++) await rt.services.tasks.create({ title: `Later ${String(i).padStart(2, "0")}`, profileId: "human" });
    }, dueToday);
    await openDay(page, "");
    const inboxRows = ".today-task-group[data-group=inbox] .today-task";
    await page.waitForFunction((sel) => document.querySelectorAll(sel).length >= 30, inboxRows);
    const dueTitles = await page.$$eval(".today-task-group:not([data-group=inbox]):not([data-group=completed]) .today-task-title", (els) => els.map((e) => e.textContent));
    const more = await page.$$eval(".today-tasks .today-link-button", (els) => els.map((e) => e.textContent));
    check("a long day shows its first 40 due tasks in order and all 30 of its inbox",
      dueTitles.length === 40 && dueTitles[0] === "Call mum" && dueTitles[1] === "Due 00" && dueTitles[39] === "Due 38"
        && (await page.$$(inboxRows)).length === 30, JSON.stringify([dueTitles.length, dueTitles.slice(0, 2), dueTitles.at(-1)]));
    check("and offers the 21 left", JSON.stringify(more) === JSON.stringify(["Show 21 more"]), JSON.stringify(more));
    await page.click('.today-tasks button:text("Show 21 more")');
    await page.waitForFunction(() => document.querySelectorAll(".today-task-group:not([data-group=inbox]):not([data-group=completed]) .today-task").length === 61);
    check("which Show more draws", (await page.$$('.today-tasks button:text("Show 21 more")')).length === 0);
  }

  check("no page errors and nothing refused by the policy", problems.length === 0, problems.join("\n"));
} catch (e) {
  check("run", false, `${e.stack ?? e}\n${problems.join("\n")}`);
} finally {
  await chromium.close();
  server.close();
}
process.exit(result.failures ? 1 : 0);
