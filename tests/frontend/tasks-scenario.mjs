// The Tasks scenario both runtimes play: Chromium (tasks.mjs) and the real
// window (tasks-webdriver.mjs). The driver goes to a path of the app,
// reloads, waits for a page function to answer truthy, runs one, types into
// a field and presses Enter, clicks, presses the pointer on an element and
// releases it after some work, and drags one element onto another with
// real pointer input.
//
// The page functions take one argument and reach the test generation's
// services through `window.__fgTest()`, which the drivers define.

// What every driver runs in front of a page function. It also keeps a trace
// of the page's navigations, for the report of a wait that times out: each
// document notes how it was loaded (and the tab's earlier documents, in
// session storage), and every history push, replace and pop with where it
// was called from.
const TRACE = `if (!window.__fgNavTrace) {
  const t = window.__fgNavTrace = [];
  const at = () => location.pathname + location.search + location.hash;
  const note = (what) => t.push(Math.round(performance.now()) + " ms " + what + " " + at());
  const n = performance.getEntriesByType("navigation")[0];
  const loaded = n ? n.type + " of " + new URL(n.name).pathname : "load";
  note(loaded + ", at");
  for (const m of ["pushState", "replaceState"]) {
    const orig = history[m];
    history[m] = function (...a) {
      const r = orig.apply(this, a);
      note(m + " from " + (new Error().stack || "").split("\\n").slice(2, 6).map((l) => l.trim()).join(" < ") + " to");
      return r;
    };
  }
  addEventListener("popstate", () => note("popstate to"));
  try {
    const d = JSON.parse(sessionStorage.getItem("test:documents") || "[]");
    d.push(new Date().toISOString().slice(11, 23) + " " + loaded);
    sessionStorage.setItem("test:documents", JSON.stringify(d.slice(-12)));
  } catch { /* a page without session storage keeps its own trace only */ }
}`;
export const PRELUDE = `${TRACE} window.__fgTest = () => window.__fgEngines?.localGeneration ?? window.__fgLocalGeneration;`;
export const pageCall = (fn, arg) => `${PRELUDE} return (${fn})(${JSON.stringify(arg ?? null)});`;

// Where the page is and how it got there (the trace above).
export function whereabouts() {
  let documents = [];
  const session = {};
  try {
    documents = JSON.parse(sessionStorage.getItem("test:documents") || "[]");
    for (let i = 0; i < sessionStorage.length; i++) {
      const k = sessionStorage.key(i);
      if (k !== "test:documents") session[k] = String(sessionStorage.getItem(k)).slice(0, 80);
    }
  } catch { /* none */ }
  return { href: location.href, readyState: document.readyState, documents, trace: window.__fgNavTrace ?? [], session, shows: document.body?.innerText.slice(0, 200) ?? "" };
}

export async function poll(run, fn, arg, timeoutMs = 15_000) {
  const until = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try { last = await run(fn, arg); } catch (e) { last = e; }
    if (last && !(last instanceof Error)) return last;
    if (Date.now() > until) {
      const where = await run(whereabouts).then((w) => JSON.stringify(w, null, 1), (e) => `(the page did not answer: ${e.message})`);
      throw new Error(`timed out waiting for ${String(fn).slice(0, 160)}${last instanceof Error ? `: ${last.message}` : ""}\npage: ${where}`);
    }
    await new Promise((r) => setTimeout(r, 100));
  }
}

export async function tasksScenario(d, check) {
  await d.go("/tasks");
  await d.wait(() => document.querySelector(".tasks-lane[data-lane=inbox] .task-quick-add input"));

  // Typed into the Inbox with a tag, kept over a reload.
  await d.type(".tasks-lane[data-lane=inbox] .task-quick-add input", "Buy milk #home");
  await d.wait(() => [...document.querySelectorAll(".tasks-lane[data-lane=inbox] .task-title")].some((e) => e.textContent === "Buy milk"));
  await d.reload();
  await d.wait(() => [...document.querySelectorAll(".tasks-lane[data-lane=inbox] .task-row")].some((e) =>
    e.querySelector(".task-title")?.textContent === "Buy milk" && e.querySelector(".task-tag")?.textContent === "#home"));
  check("a task typed into the Inbox with #home is kept with its tag", true);

  // A title that is one tag alone adds nothing. The field shakes for a
  // moment only, shorter than a driver's round trip on a busy machine, so the
  // page notes that it did.
  await d.run(() => {
    const form = document.querySelector(".tasks-lane[data-lane=inbox] .task-quick-add");
    window.__fgShook = false;
    new MutationObserver(() => { if (form.classList.contains("task-shake")) window.__fgShook = true; }).observe(form, { attributes: true, attributeFilter: ["class"] });
    return true;
  });
  await d.type(".tasks-lane[data-lane=inbox] .task-quick-add input", "#home");
  await d.wait(() => window.__fgShook);
  const count = await d.run(() => window.__fgTest().services.tasks.list({ profileId: "human" }).then((t) => t.length));
  check("a title that is only a tag adds nothing", count === 1, String(count));

  // Enter while an earlier add still runs: the field empties at once, the
  // next task can be typed and added, and both are kept in the order typed.
  // The first add is held in the page until the second was asked for.
  const INBOX_FIELD = ".tasks-lane[data-lane=inbox] .task-quick-add input";
  await d.run((sel) => {
    // The field still holds the lone tag above.
    const field = document.querySelector(sel);
    field.value = "";
    field.dispatchEvent(new Event("input", { bubbles: true }));
    const tasks = window.__fgTest().services.tasks;
    const create = tasks.create;
    let release;
    const held = new Promise((r) => { release = r; });
    window.__fgReleaseAdd = () => { release(); return true; };
    tasks.create = async (input) => { tasks.create = create; await held; return create(input); };
    return true;
  }, INBOX_FIELD);
  await d.type(INBOX_FIELD, "Call the plumber");
  await d.type(INBOX_FIELD, "Water the plants");
  const typedWhileHeld = await d.run((sel) => document.querySelector(sel).value, INBOX_FIELD);
  await d.run(() => window.__fgReleaseAdd());
  await d.wait(() => {
    const shown = [...document.querySelectorAll(".tasks-lane[data-lane=inbox] .task-title")].map((e) => e.textContent);
    return shown.includes("Call the plumber") && shown.includes("Water the plants");
  }).catch(() => undefined);
  await d.reload();
  await d.wait(() => document.querySelector(".tasks-lane[data-lane=inbox] .task-title"));
  const queued = await d.run(() => window.__fgTest().services.tasks.list({ profileId: "human" }).then((t) => {
    const [first, second] = ["Call the plumber", "Water the plants"].map((title) => t.filter((x) => x.title === title));
    return { first: first.length, second: second.length, inOrder: first.length === 1 && second.length === 1 && first[0].createdAt <= second[0].createdAt };
  }));
  check("a task added while the last add still runs is added after it, the field emptied at once, both kept over a reload",
    typedWhileHeld === "" && queued.first === 1 && queued.second === 1 && queued.inOrder, JSON.stringify({ typedWhileHeld, queued }));

  // Dragged from the Inbox onto Upcoming: due tomorrow.
  const milk = await d.run(() => window.__fgTest().services.tasks.list({ profileId: "human" }).then((t) => t.find((x) => x.title === "Buy milk").id));
  await d.drag(`.task-row[data-task-id="${milk}"]`, ".tasks-lane[data-lane=upcoming]");
  await d.wait((id) => document.querySelector(`.tasks-lane[data-lane=upcoming] .task-row[data-task-id="${id}"]`), milk);
  await d.reload();
  await d.wait((id) => document.querySelector(`.tasks-lane[data-lane=upcoming] .task-row[data-task-id="${id}"] .task-due`)?.textContent === "Tomorrow", milk);
  const due = await d.run((id) => window.__fgTest().services.tasks.get(id).then((t) => {
    const at = new Date(t.dueDate), now = new Date();
    const tomorrow = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1);
    return at.getTime() === tomorrow.getTime() ? "tomorrow" : t.dueDate;
  }), milk);
  check("an Inbox task dropped on Upcoming is due tomorrow, kept over a reload", due === "tomorrow", due);

  // Monthly on the 31st: next due 31 March. Weekly COUNT=1: no next one.
  const seeded = await d.run(() => Promise.all([
    window.__fgTest().services.tasks.create({ title: "Pay rent", dueDate: "2027-01-31T00:00:00.000+01:00", recurrence: "FREQ=MONTHLY", profileId: "human", priority: 3 }),
    window.__fgTest().services.tasks.create({ title: "Once only", dueDate: "2027-01-06T00:00:00.000+01:00", recurrence: "FREQ=WEEKLY;COUNT=1", profileId: "human" }),
  ]).then((t) => t.map((x) => x.id)));
  const [rent, once] = seeded;
  await d.go(`/tasks?open=${rent}`);
  await d.wait((id) => document.querySelector(`.tasks-lane[data-lane=upcoming] .task-row[data-task-id="${id}"]`), rent);
  await d.click(`.task-row[data-task-id="${rent}"] .task-check`);
  await d.wait((id) => document.querySelector(`.task-row[data-task-id="${id}-due-20270331"]`), rent);
  await d.wait((id) => !document.querySelector(`.tasks-lane .task-row[data-task-id="${id}"]`), rent);
  // Another change read in after the completed task stopped lingering, while
  // its notes are being typed: the screen stays where it is, and the field
  // keeps the text and the focus.
  await d.type(".task-editor-notes", "Call the landlord");
  await d.run((id) => window.__fgTest().services.tasks.update(id, { priority: 3 }), once);
  await d.wait((id) => document.querySelector(`.task-row[data-task-id="${id}"] .task-priority.p3`) || !document.querySelector(".tasks-lane"), once);
  const stays = await d.run((id) => {
    const notes = document.querySelector(".task-editor-notes");
    return [document.querySelectorAll(".tasks-lane").length, !!document.querySelector(`.tasks-lane[data-lane=upcoming] .task-row[data-task-id="${id}-due-20270331"]`),
      notes?.value.trim() ?? null, document.activeElement === notes];
  }, rent);
  const stayed = stays[0] === 3 && stays[1] === true;
  check("a task opened by address and completed leaves the screen where it is", stayed, stayed ? "" : JSON.stringify([stays, await d.run(whereabouts)]));
  check("its notes being typed keep their text and the focus while other changes come in", stays[2] === "Call the landlord" && stays[3] === true, JSON.stringify(stays));
  // Its box pressed while more changes come in (the notes save as the box
  // takes the focus, and the task's own priority changes): released, the
  // click completes it.
  await d.press(`.task-row[data-task-id="${once}"] .task-check`, async () => {
    await d.run((id) => window.__fgTest().services.tasks.update(id, { priority: 4 }), once);
    await d.wait((id) => document.querySelector(`.task-row[data-task-id="${id}"] .task-priority.p4`), once);
  });
  const released = await d.wait((id) => !document.querySelector(`.tasks-lane .task-row[data-task-id="${id}"]`), once).then(() => true, (e) => e);
  check("a box pressed while other changes come in completes its task when released", released === true, String(released?.message ?? ""));
  await d.go("/tasks?filter=upcoming");
  await d.wait((id) => document.querySelector(`.tasks-lane[data-lane=upcoming] .task-row[data-task-id="${id}-due-20270331"]`), rent);
  const next = await d.run((ids) => window.__fgTest().services.tasks.list({ profileId: "human" }).then((all) => ({
    rent: all.filter((t) => t.title === "Pay rent").map((t) => `${t.id.slice(ids[0].length)}|${t.dueDate}|${t.completed}|${t.priority}`).sort(),
    once: all.filter((t) => t.title === "Once only").map((t) => t.completed),
  })), seeded);
  check("a monthly task due 31 January, completed, is next due 31 March",
    JSON.stringify(next.rent) === JSON.stringify(["-due-20270331|2027-03-31T00:00:00.000+01:00|false|3", "|2027-01-31T00:00:00.000+01:00|true|3"]),
    JSON.stringify(next.rent));
  check("COUNT=1, completed, makes no next occurrence", JSON.stringify(next.once) === "[true]", JSON.stringify(next.once));

  // Completing a parent asks about its open subtask, then completes both;
  // the note line linked to the parent is ticked.
  const tree = await d.run(async () => {
    const s = window.__fgTest().services;
    const note = await s.files.create({ title: "", content: "# Plan\n" });
    const parent = await s.tasks.createFromFile(note.id, { title: "Pack", profileId: "human" });
    const opened = await s.files.open(note.id);
    await s.files.save(opened, { content: `# Plan\n- [ ] Pack <!-- task:${parent.id} -->\n` });
    const kid = await s.tasks.create({ title: "Socks", parentId: parent.id, profileId: "human" });
    return { note: note.id, parent: parent.id, kid: kid.id };
  });
  await d.go("/tasks?filter=inbox");
  await d.wait((t) => document.querySelector(`.tasks-lane[data-lane=inbox] .task-row[data-task-id="${t.kid}"]`)?.style.paddingLeft === "1rem", tree);
  check("a subtask follows its parent, indented", true);
  // Declined: the parent's box is clear again and nothing is completed.
  await d.click(`.task-row[data-task-id="${tree.parent}"] .task-check`);
  await d.wait(() => document.querySelector("[data-confirm] #confirm-text")?.textContent === "1 open subtask. Complete it too?");
  await d.click('[data-confirm-answer="cancel"]');
  const declined = await d.wait((t) => {
    const box = document.querySelector(`.task-row[data-task-id="${t.parent}"] .task-check`);
    return box && !box.checked && !document.querySelector("[data-confirm] #confirm-text");
  }, tree).then(() => d.run((t) => window.__fgTest().services.tasks.list({ profileId: "human" })
    .then((all) => all.filter((x) => x.id === t.parent || x.id === t.kid).map((x) => x.completed)), tree), (e) => e);
  check("declining the subtask question leaves the parent's box clear and both open", JSON.stringify(declined) === "[false,false]",
    declined instanceof Error ? declined.message : JSON.stringify(declined));
  // The same from the task's editor, which stays the same one while its
  // task is open: its box is clear again too.
  const editorBox = '.task-editor input[aria-label="Completed"]';
  await d.click(`.task-row[data-task-id="${tree.parent}"] .task-open`);
  await d.wait((sel) => document.querySelector(sel), editorBox);
  await d.click(editorBox);
  await d.wait(() => document.querySelector("[data-confirm] #confirm-text")?.textContent === "1 open subtask. Complete it too?");
  await d.click('[data-confirm-answer="cancel"]');
  const editorDeclined = await d.wait((sel) => {
    const box = document.querySelector(sel);
    return box && !box.checked && !document.querySelector("[data-confirm] #confirm-text");
  }, editorBox).then(() => "clear", (e) => e);
  check("declining it from the task's editor leaves the editor's box clear", editorDeclined === "clear",
    editorDeclined instanceof Error ? editorDeclined.message : "");
  await d.click(`.task-row[data-task-id="${tree.parent}"] .task-check`);
  await d.wait(() => document.querySelector("[data-confirm] #confirm-text")?.textContent === "1 open subtask. Complete it too?");
  await d.click('[data-confirm-answer="ok"]');
  const cascade = await d.wait((t) => window.__fgTest().services.tasks.list({ profileId: "human" }).then(async (all) => {
    const done = all.filter((x) => x.id === t.parent || x.id === t.kid).every((x) => x.completed);
    const text = (await window.__fgTest().services.files.open(t.note)).file.content;
    return done && text.includes(`- [x] Pack <!-- task:${t.parent} -->`) ? text : null;
  }), tree);
  check("completing the parent completes its subtask and ticks the note's line", !!cascade);

  // Archiving takes the marker out of the note.
  await d.run((t) => window.__fgTest().services.tasks.archive(t.parent), tree);
  const stripped = await d.run((t) => window.__fgTest().services.files.open(t.note).then((f) => f.file.content), tree);
  check("a task moved to the trash leaves its note line without the marker", stripped === "# Plan\n- [x] Pack\n", JSON.stringify(stripped));

  // A list: made, filled, deleted with its task kept.
  await d.click('button[aria-label="New list"]');
  await d.type(".task-dialog input", "Errands");
  await d.wait(() => document.querySelector("#list-title")?.textContent === "Errands");
  await d.type(".tasks-list-view .task-quick-add input", "Post letter");
  await d.wait(() => [...document.querySelectorAll(".tasks-list-view .task-title")].some((e) => e.textContent === "Post letter"));
  await d.reload();
  await d.wait(() => [...document.querySelectorAll(".tasks-nav-lists .tasks-nav-item")].some((e) => e.textContent.startsWith("Errands") && e.querySelector(".count")?.textContent === "1"));
  check("a new list keeps the task added to it", true);
  // A board task dropped on the list moves into it.
  await d.go("/tasks");
  await d.wait((id) => document.querySelector(`.task-row[data-task-id="${id}"]`), milk);
  await d.drag(`.task-row[data-task-id="${milk}"]`, ".tasks-list-lane");
  await d.wait(() => document.querySelector(".tasks-list-lane .count")?.textContent === "2");
  check("a board task dropped on a list moves into it", true);
  await d.click(".tasks-nav-lists .tasks-nav-item");
  await d.click('button[aria-haspopup="menu"]');
  await d.click('.tasks-menu-items button:last-child');
  await d.wait(() => document.querySelector(".task-dialog button[data-default]")?.textContent === "Keep its 2 tasks");
  await d.click(".task-dialog button[data-default]");
  await d.wait(() => [...document.querySelectorAll(".tasks-lane[data-lane=inbox] .task-title")].some((e) => e.textContent === "Post letter"));
  check("deleting a list and keeping its task puts the task in the Inbox", true);

  // The commits panel, signed out.
  await d.click(`.task-row[data-task-id="${milk}"] .task-open`);
  await d.click(".task-editor-actions button[aria-expanded]");
  await d.wait((id) => document.querySelector(".task-commit-ref code")?.textContent === `Completes: ${id.slice(0, 12)}`, milk);
  await d.click(".task-commits > button");
  await d.wait(() => document.querySelector(".task-commits [role=status]")?.textContent === "Sign in to read connected repositories.");
  check("the commits panel says to sign in first", true);

  // A lane of more tasks than it shows at once: its first 100 (the rows
  // below the first screen come a few a frame), its count of all, and the
  // rest on asking.
  const lane = '.tasks-lane[data-lane="upcoming"]';
  const before = Number(await d.wait((css) => document.querySelector(`${css} .count`)?.textContent, lane));
  await d.run(async (n) => {
    const s = window.__fgTest().services;
    const due = new Date(Date.now() + 30 * 86400000).toISOString().slice(0, 10);
    for (let i = 0; i < n; i++) await s.tasks.create({ title: `Later ${i}`, dueDate: due, profileId: "human" });
    return true;
  }, 105 - before);
  await d.reload();
  const long = await d.wait((css) => {
    const more = document.querySelector(`${css} .task-more`);
    const rows = document.querySelectorAll(`${css} .task-row`).length;
    return more && rows >= 100 && { rows, count: document.querySelector(`${css} .count`).textContent, more: more.textContent };
  }, lane);
  check("a lane of 105 shows 100, counts 105 and offers the other 5",
    long.rows === 100 && long.count === "105" && long.more === "Show 5 more of 5", JSON.stringify(long));
  await d.click(`${lane} .task-more`);
  const all = await d.wait((css) => !document.querySelector(`${css} .task-more`) && document.querySelectorAll(`${css} .task-row`).length, lane);
  check("and every one once asked", all === 105, String(all));
}
