// Today's rules: the day key, the greeting, the day's tasks and quick add,
// the schedule's parts, the routine figures, the automation status line.
import { describe, expect, it } from "vitest";
import { addDays, dayEnd, dayFromParam, dayStart, daysBetween, longDate, parseDayKey } from "../../core/planning/today";
import { greetingFor } from "./greeting";
import { BUILTIN_TEMPLATES, fileTemplates, preferredTemplate, type DailyTemplate } from "./templates";
import { dailyBody, dailyVariables } from "./journal";
import { dayTasks, groupByFirstTag, parseQuickAdd, taskMarks, type TodayTask } from "./tasks";
import { quickAddTask } from "./TasksSection";
import { birthdaysOn, daySchedule, defaultEventTimes, fixedEnd, atTime, type ScheduleItem } from "./schedule";
import { quickEvent } from "./ScheduleSection";
import {
  alarmDay, average, backfillPeriod, chooseQuality, completionRate, cyclePhase, learnedCycleLength, newRoutine, newRoutineId,
  PRESETS, phaseText, sleepColor, sleepGrade, sleepMinutes, streak, toggled, trend, type Config, type Entry,
} from "./routines";
import type { PersonRecord } from "../../core/model/planning";
import { automationStatus, withPaused } from "./automation";
import { todayFeed } from "./feed";
import { ALREADY_PENDING, PendingChanges, newestRead } from "./pending";

describe("the day key", () => {
  it.each([
    ["2025-02-28", true], ["2024-02-29", true], ["2025-02-29", false], ["2025-02-30", false], ["2025-04-31", false],
    ["2025-13-01", false], ["2025-1-01", false], [" 2025-01-01", false], ["", false],
  ])("%j is a real day: %s", (text, real) => {
    expect(parseDayKey(text) !== null).toBe(real);
  });

  it("a day that does not exist shows today", () => {
    const now = new Date(2025, 5, 15, 10);
    expect(dayFromParam("2025-02-30", now)).toBe("2025-06-15");
    expect(dayFromParam(null, now)).toBe("2025-06-15");
    expect(dayFromParam("2025-02-28", now)).toBe("2025-02-28");
  });

  it("counts calendar days and steps across months and years", () => {
    expect(addDays("2024-12-31", 1)).toBe("2025-01-01");
    expect(addDays("2024-03-01", -1)).toBe("2024-02-29");
    expect(daysBetween("2025-03-01", "2025-03-30")).toBe(29);
    expect(dayEnd("2025-03-09").getTime() - dayStart("2025-03-09").getTime()).toBeGreaterThan(0);
    expect(dayEnd("2025-03-09").getMilliseconds()).toBe(999);
  });

  it("writes the long date", () => {
    expect(longDate("2025-03-03")).toBe("Monday, March 3, 2025");
  });
});

describe("the greeting", () => {
  it.each([
    [11, 59, {}, "Good morning!"],
    [12, 0, { firstName: "Ada", displayName: "Ada L" }, "Good afternoon, Ada!"],
    [16, 59, { displayName: "Ada L" }, "Good afternoon, Ada L!"],
    [17, 0, { firstName: "  " }, "Good evening!"],
  ])("%i:%i", (h, m, person, text) => {
    expect(greetingFor(new Date(2025, 0, 1, h, m), person)).toBe(text);
  });
});

describe("daily templates", () => {
  it("has the sixteen bundled templates, each headed with the date", () => {
    expect(BUILTIN_TEMPLATES).toHaveLength(16);
    for (const t of BUILTIN_TEMPLATES) expect(t.body!.split("\n")[0]).toMatch(/^# .*\{\{date\}\}/);
  });

  it("Stoic Journal makes a page headed with the long date, the day key as date_iso", () => {
    const stoic = BUILTIN_TEMPLATES.find((t) => t.title === "Stoic Journal")!;
    const body = dailyBody(stoic.body!, "2025-03-03", new Date(2026, 0, 1, 23, 30));
    expect(body.split("\n")[0]).toBe("# Monday, March 3, 2025");
    expect(dailyVariables("2025-03-03", new Date(2026, 0, 1, 23, 30))).toMatchObject({ date_iso: "2025-03-03", title: "", time: "23:30" });
  });

  it("a File template's front matter stays with the template", () => {
    expect(dailyBody("---\ncategory: daily\n---\n# {{date_iso}} {{unknown}}\n", "2025-03-03", new Date())).toBe("# 2025-03-03 {{unknown}}\n");
  });

  it("File templates: Markdown in a templates folder, daily or without category", () => {
    const files = [
      { id: "a", title: "Mine", format: "markdown", folderId: "folder-system-templates-notes", profileId: "human" },
      { id: "b", title: "Note kind", format: "markdown", folderId: "folder-system-templates-notes" },
      { id: "c", title: "Elsewhere", format: "markdown", folderId: "folder-x" },
      { id: "d", title: "Gone", format: "markdown", folderId: "folder-system-templates", trashedAt: "2025-01-01T00:00:00Z" },
      { id: "note-builtin-x", title: "Shipped", format: "markdown", folderId: "folder-system-templates-notes" },
    ];
    const bodies = new Map([["a", "---\ndescription: Mine!\ncategory: daily\n---\n# x"], ["b", "---\ncategory: note\n---\n"], ["note-builtin-x", "# y"]]);
    expect(fileTemplates(files, bodies).map((t) => [t.id, t.description, t.builtin])).toEqual([
      ["file:a", "Mine!", false], ["file:note-builtin-x", "Saved Markdown template", true],
    ]);
  });

  const tpl = (id: string, title: string, builtin: boolean): DailyTemplate => ({ id, title, builtin, description: "", icon: "", source: builtin ? "builtin" : "file" });
  it.each([
    ["", [], "blank"],
    ["Stoic Journal", [tpl("builtin-stoic-journal", "Stoic Journal", true)], "builtin-stoic-journal"],
    ["Stoic Journal", [tpl("builtin-stoic-journal", "Stoic Journal", true), tpl("file:1", "Stoic Journal", false)], "file:1"],
    ["Mine", [tpl("file:1", "Mine", false), tpl("file:2", "Mine", false)], "ambiguous"],
    ["Missing", [tpl("file:1", "Mine", false)], "ambiguous"],
  ])("preferred %j", (name, list, want) => {
    const c = preferredTemplate(list, name);
    expect(c.kind === "template" ? c.template.id : c.kind).toBe(want);
  });
});

describe("the day's tasks", () => {
  const day = "2025-03-10";
  const range = { start: dayStart(day).getTime(), end: dayEnd(day).getTime() };
  const at = (d: string, h = 9) => new Date(`${d}T${String(h).padStart(2, "0")}:00:00`).toISOString();
  const t = (id: string, f: Partial<TodayTask> = {}): TodayTask => ({ id, title: id, completed: false, ...f });

  it("orders due tasks by day, list position (no list first), then order; inbox and completed apart", () => {
    const lists = [{ id: "L2", sortOrder: 1 }, { id: "L1", sortOrder: 0 }];
    const tasks = [
      t("later-day", { dueDate: at(day, 8) }),
      t("in-L2", { dueDate: at("2025-03-08", 20), listId: "L2" }),
      t("in-L1", { dueDate: at("2025-03-08", 22), listId: "L1", sortOrder: 5 }),
      t("no-list", { dueDate: at("2025-03-08", 23), sortOrder: 9 }),
      t("tomorrow", { dueDate: at("2025-03-11", 0) }),
      t("undated-b", { sortOrder: 2 }), t("undated-a", { sortOrder: 1 }),
      t("done-today", { completed: true, completedAt: at(day, 7) }),
      t("done-before", { completed: true, completedAt: at("2025-03-09", 7) }),
      t("trashed", { archived: true, dueDate: at(day) }),
      t("trashed-too", { archivedAt: "x", dueDate: at(day) }),
      t("child", { parentId: "in-L1", sortOrder: 6, listId: "L1" }),
    ];
    const r = dayTasks(tasks, lists, range);
    expect(r.due.map((x) => x.id)).toEqual(["no-list", "in-L1", "child", "in-L2", "later-day"]);
    expect(r.inbox.map((x) => x.id)).toEqual(["undated-a", "undated-b"]);
    expect(r.completed.map((x) => x.id)).toEqual(["done-today"]);
  });

  it("groups by first tag in the tag list's order, untagged last", () => {
    const tags = [{ id: "w", name: "work" }, { id: "h", name: "home" }];
    const groups = groupByFirstTag([t("a", { tagIds: ["h", "w"] }), t("b"), t("c", { tagIds: ["w"] }), t("d", { tagIds: ["missing"] })], tags);
    expect(groups.map((g) => [g.tag?.name ?? null, g.tasks.map((x) => x.id)])).toEqual([["work", ["c"]], ["home", ["a"]], [null, ["b", "d"]]]);
  });

  it("marks a row: parent, three dots and +n, priority, overdue", () => {
    const parent = t("p", { title: "Parent" });
    const task = t("c", { parentId: "p", tagIds: ["1", "2", "3", "4", "5"], priority: 7, recurrence: "FREQ=DAILY" });
    const tags = new Map(["1", "2", "3", "4", "5"].map((id) => [id, { id, name: id }]));
    const m = taskMarks(task, new Map([["p", parent]]), tags, range.start, range.start - 1);
    expect(m).toMatchObject({ parentTitle: "Parent", more: 2, overdue: true, priority: 1, repeats: true });
    expect(m.dots).toHaveLength(3);
  });

  it.each([
    ["Call mom #Family #family", "Call mom", ["Family"]],
    ["#errand", "#errand", ["errand"]],
    ["a#b c", "a#b c", []],
    ["Plan #x-y now", "Plan now", ["x-y"]],
  ])("quick add %j", (text, title, names) => {
    const r = parseQuickAdd(text);
    expect([r.title, r.tagNames]).toEqual([title, names]);
  });

  it("quick add tags once with the existing tag, priority 2, the new-tag colour", async () => {
    const made: Record<string, unknown>[] = [];
    const tags: { id: string; name: string; color: string | null; profileId: string }[] = [{ id: "t1", name: "Milk", color: "#000", profileId: "human" }];
    const created: unknown[] = [];
    const deps = {
      profileId: "human",
      tags: {
        list: async () => [...tags],
        create: async (i: { name: string; color?: string }) => { created.push(i); const tag = { id: `t${tags.length + 1}`, name: i.name, color: i.color ?? null, profileId: "human" }; tags.push(tag); return tag; },
      },
      tasks: { create: async (i: object) => { made.push(i as Record<string, unknown>); return i as never; } },
    };
    await quickAddTask(deps, "Buy #milk #MILK", "2025-03-10T22:59:59.999Z");
    expect(made[0]).toMatchObject({ title: "Buy", tagIds: ["t1"], priority: 2, dueDate: "2025-03-10T22:59:59.999Z" });
    await quickAddTask(deps, "#newone", null);
    expect(created).toEqual([{ name: "newone", color: "#228be6", profileId: "human" }]);
    expect(made[1]).toMatchObject({ title: "#newone", tagIds: ["t2"], dueDate: null });
    await expect(quickAddTask(deps, "   ", null)).rejects.toThrow("Type a title");
  });

  it("one change at a time per task", async () => {
    const p = new PendingChanges();
    let release!: () => void;
    const first = p.run("task:1", () => new Promise<void>((r) => (release = r)));
    await expect(p.run("task:1", async () => undefined)).rejects.toThrow(ALREADY_PENDING);
    await expect(p.run("task:2", async () => 2)).resolves.toBe(2);
    release();
    await first;
    await expect(p.run("task:1", async () => 1)).resolves.toBe(1);
  });
});

const person = (id: string, name: string | null, birthday: string): PersonRecord => ({
  id, name, birthday, emails: [], phones: [], contactFingerprint: null, blocked: false, removed: false, createdAt: "", updatedAt: "",
});
const routine = (config: Record<string, unknown>): Config => ({
  id: "r", kind: "period", name: "Cycle", color: "", icon: "", enabled: true, private: true, showOnCalendar: false, showOnToday: true,
  sortOrder: 0, config, createdAt: "", updatedAt: "",
});

describe("the schedule", () => {
  const day = "2025-03-10";
  const timed = (id: string, from: string, to: string): ScheduleItem => ({
    id, title: id, allDay: false, start: new Date(`${from}`).getTime(), end: new Date(`${to}`).getTime(), startDay: from.slice(0, 10), endDay: to.slice(0, 10),
  });
  const allDay = (id: string, from: string, to: string): ScheduleItem => ({ id, title: id, allDay: true, start: 0, end: 0, startDay: from, endDay: to });

  it("keeps what overlaps the day, birthdays and all-day first, in three parts", () => {
    const items = [
      timed("late", `${day}T18:00`, `${day}T19:00`),
      timed("lunch", `${day}T12:00`, `${day}T13:00`),
      timed("overnight", "2025-03-09T22:00", `${day}T01:00`),
      timed("yesterday", "2025-03-09T10:00", "2025-03-09T11:00"),
      timed("tomorrow", "2025-03-11T00:00", "2025-03-11T01:00"),
      allDay("trip", "2025-03-08", "2025-03-12"),
      allDay("past", "2025-03-01", "2025-03-09"),
      timed("breakfast", `${day}T08:00`, `${day}T08:30`),
      ...birthdaysOn([person("p1", "Ana", "1990-03-10"), person("p2", null, "--03-10"), { ...person("p3", "B", "--03-10"), blocked: true }], day),
    ];
    const groups = daySchedule(items, day);
    expect(groups.map((g) => [g.part, g.items.map((i) => i.title)])).toEqual([
      ["Morning", ["Ana's birthday turns 35", "Someone's birthday", "trip", "overnight", "breakfast"]],
      ["Afternoon", ["lunch"]],
      ["Evening", ["late"]],
    ]);
  });

  it("defaults: the next full hour today, 09:00 another day; an end not after the start moves an hour on", () => {
    const now = new Date(2025, 2, 10, 14, 20);
    const today = defaultEventTimes("2025-03-10", now);
    expect([today.start.getHours(), today.start.getMinutes(), today.end.getHours()]).toEqual([15, 0, 16]);
    expect(defaultEventTimes("2025-03-12", now).start.getHours()).toBe(9);
    const ten = atTime(day, "10:00");
    expect(fixedEnd(ten, atTime(day, "10:00")).getHours()).toBe(11);
    expect(fixedEnd(ten, atTime(day, "09:00")).getHours()).toBe(11);
    expect(fixedEnd(ten, atTime(day, "10:30")).getMinutes()).toBe(30);
    expect(() => atTime(day, "25:00")).toThrow(/hours and minutes/);
  });

  it("a quick-added all-day event keeps its day as a date; a timed one ends after its start", () => {
    expect(quickEvent("Off", day, true, "", "", "human")).toMatchObject({ startTime: day, endTime: day, allDay: true, tagIds: ["tag-system-personal"] });
    const e = quickEvent("Call", day, false, "10:00", "10:00", "human");
    expect(new Date(e.endTime).getTime() - new Date(e.startTime).getTime()).toBe(3_600_000);
    expect(() => quickEvent(" ", day, true, "", "", "human")).toThrow(/title/);
  });
});

describe("routines", () => {
  const today = "2025-03-10";
  const e = (date: string, data: Record<string, unknown> = {}, completed = true): Entry => ({ id: `r-${date}`, routineId: "r", date, kind: "custom", data, completed, createdAt: "", updatedAt: "" });

  it.each([
    [[], 0],
    [[e("2025-03-08")], 0],
    [[e("2025-03-09"), e("2025-03-08"), e("2025-03-06")], 2],
    [[e(today), e("2025-03-09"), e("2025-03-08", {}, false)], 2],
    [[e(today), e("2025-03-09"), e("2025-03-08"), e("2025-03-07")], 4],
  ])("streak %#", (entries, n) => {
    expect(streak(entries, today)).toBe(n);
  });

  it("the 30-day rate counts the last 30 days", () => {
    const entries = Array.from({ length: 40 }, (_, i) => e(addDays(today, -i), {}, i % 2 === 0));
    expect(completionRate(entries, today)).toBe(50);
    expect(completionRate([e(addDays(today, -30))], today)).toBe(0);
  });

  it("averages, grade and trend read the latest completed entries with the field", () => {
    const days = Array.from({ length: 10 }, (_, i) => addDays(today, -i));
    const entries = days.map((d, i) => e(d, { duration: i < 5 ? 8 : 6, quality: i < 7 ? "great" : "poor" }));
    entries.push(e("2025-02-01", { duration: 100 }, false));
    expect(average(entries, "duration")).toBe(7.4);
    expect(sleepGrade(entries)).toBe("Great");
    expect(sleepGrade([e(today, { quality: "good" }), e("2025-03-09", { quality: "fair" })])).toBe("Good");
    expect(trend(entries, "duration")).toBe("rising");
    expect(trend(entries.slice(0, 3), "duration")).toBeNull();
    expect(trend([0, 0, 1, 1].map((v, i) => e(addDays(today, -3 + i), { n: v })), "n")).toBe("rising");
    expect(trend([5, 5, 5.1, 5.1].map((v, i) => e(addDays(today, -3 + i), { n: v })), "n")).toBe("stable");
    expect(average([], "duration")).toBeNull();
  });

  it.each([
    ["23:00", "07:00", 480], ["07:00", "07:00", 1440], ["22:30", "06:30", 480], ["01:00", "09:15", 495], ["25:00", "07:00", null],
  ])("sleep %s → %s", (bed, wake, mins) => {
    expect(sleepMinutes(bed, wake)).toBe(mins);
  });

  it("sleep 23:00 to 07:00 reads 8 h; colours by hours; quality fills targets and toggles", () => {
    const data = chooseQuality({}, "good", { targetBedtime: "23:00", targetWakeTime: "07:00" });
    expect(data).toMatchObject({ bedtime: "23:00", wakeTime: "07:00", durationMins: 480, duration: 8, quality: "good" });
    expect(chooseQuality(data, "good", {})).not.toHaveProperty("quality");
    expect([sleepColor(7), sleepColor(6.5), sleepColor(5.9)]).toEqual(["#22c55e", "#eab308", "#ef4444"]);
    expect(alarmDay("07:00", new Date(2025, 0, 1, 6, 59))).toBe("today");
    expect(alarmDay("07:00", new Date(2025, 0, 1, 7, 0))).toBe("tomorrow");
  });

  const starts = (...days: string[]) => days.map((d) => ({ ...e(d, { day: 1 }), kind: "period" as const }));
  it("learns the cycle from gaps of 15 to 60 days", () => {
    expect(learnedCycleLength(["2025-01-01", "2025-01-29", "2025-02-27"], 30)).toBe(29);
    expect(learnedCycleLength(["2025-01-01", "2025-01-29", "2025-04-09"], 30)).toBe(28);
    expect(learnedCycleLength(["2025-01-01"], 30)).toBe(30);
    expect(learnedCycleLength(["2025-01-01", "2025-03-12"], 30)).toBe(30);
  });

  it("phases: untracked, active day d of n, waiting with the predicted start", () => {
    expect(phaseText(cyclePhase([], routine({}), today))).toBe("Not tracked yet");
    expect(cyclePhase(starts("2025-03-08"), routine({ periodDuration: 5 }), today)).toEqual({ kind: "active", day: 3, of: 5 });
    const waiting = cyclePhase(starts("2025-01-11", "2025-02-08"), routine({ lastPeriodStart: "2025-03-09", periodDuration: 1 }), "2025-03-20");
    // Starts 28 and 29 days apart: a 29-day cycle, the next start 29 days after 9 March.
    expect(waiting).toEqual({ kind: "waiting", next: "2025-04-07", cycleLength: 29 });
    expect(phaseText(waiting)).toBe("Next: Apr 7");
  });

  it("backfills a period's past days with their flow", () => {
    const entries = backfillPeriod("r", "2025-03-06", 5, today, "now");
    expect(entries.map((x) => [x.id, x.data.day, x.data.flow])).toEqual([
      ["r-2025-03-06", 1, "heavy"], ["r-2025-03-07", 2, "heavy"], ["r-2025-03-08", 3, "medium"], ["r-2025-03-09", 4, "light"],
    ]);
    expect(toggled({ flow: "light" }, "flow", "light")).toEqual({});
    expect(toggled({}, "mood", "good")).toEqual({ mood: "good" });
  });

  it("a new routine: id form, defaults, privacy, order after the largest", () => {
    expect(newRoutineId(1700000000000, () => 0.5)).toBe("routine-1700000000000-iiiiii");
    const cycle = newRoutine(PRESETS.find((p) => p.id === "period")!, [{ sortOrder: 4 } as never], {}, new Date(0));
    expect(cycle).toMatchObject({ kind: "period", name: "Cycle", private: true, showOnCalendar: false, showOnToday: true, enabled: true, sortOrder: 5,
      config: { cycleLength: 28, periodDuration: 5 } });
    const sleep = newRoutine(PRESETS[0], [], { targetBedtime: "23:00", targetWakeTime: "07:00" }, new Date(0));
    expect(sleep.config).toMatchObject({ targetHours: 8, alarmTime: "07:00", alarmSound: "shimmer", alarmGradualWake: 5 });
    expect(newRoutine(PRESETS[0], [], { targetBedtime: "00:00", targetWakeTime: "06:00" }, new Date(0)).config.targetHours).toBe(6);
  });
});

describe("automation status", () => {
  const fmt = (iso: string) => iso.slice(11, 16);
  const t = (status: string, over: Record<string, unknown> = {}) =>
    ({ status, reasons: [], due: false, slot: null, nextAt: "2025-01-01T09:30:00.000Z", detail: null, ...over }) as never;
  it.each([
    [t("invalid"), "This automation is invalid"],
    [t("paused", { reasons: ["code-changed"] }), "Paused"],
    [t("needs-approval", { reasons: ["not-approved"] }), "Needs your approval"],
    [t("needs-approval", { reasons: ["routine-changed", "code-changed"] }), "Needs approval — the routine changed, the workflow’s code changed"],
    [t("needs-approval", { reasons: ["workflow-changed"] }), "Needs approval — the workflow changed"],
    [t("review"), "Paused for review — this run would make new kinds of changes"],
    [t("failed", { detail: "disk full" }), "Last run failed: disk full"],
    [t("failed"), "Last run failed"],
    [t("ran", { nextAt: "2025-01-01T08:00:00.000Z" }), "Ran · next 08:00"],
    [t("scheduled"), "Next 09:30"],
    [t("waiting"), "Waiting for its device or time window"],
  ])("%j", (tick, text) => {
    expect(automationStatus(tick, fmt)).toBe(text);
  });
  it("pausing keeps the rest of the automation", () => {
    const a = { workflowId: "wf", time: "07:30", paused: false, approval: { approvedAt: "x" } };
    expect(withPaused(a, true)).toEqual({ ...a, paused: true });
  });
});

describe("feed items", () => {
  it("unseen, not imported, last 7 days, shown subscriptions, newest first, 5", () => {
    const now = Date.parse("2025-03-10T12:00:00Z");
    const items = Array.from({ length: 8 }, (_, i) => ({ id: `i${i}`, subscriptionId: "s", title: "", publishedAt: new Date(now - i * 3_600_000).toISOString() }));
    items.push({ id: "old", subscriptionId: "s", title: "", publishedAt: "2025-03-02T00:00:00Z" });
    items.push({ id: "seen", subscriptionId: "s", title: "", publishedAt: new Date(now).toISOString(), seenAt: "x" } as never);
    items.push({ id: "other", subscriptionId: "hidden", title: "", publishedAt: new Date(now).toISOString() });
    const feed = todayFeed([{ id: "s", surfaces: ["listen", "today"] }, { id: "hidden", surfaces: ["listen"] }], items, now);
    expect(feed.map((i) => i.id)).toEqual(["i0", "i1", "i2", "i3", "i4"]);
  });
});

describe("overlapping reads of a section", () => {
  it("lets only the newest read show what it found, whichever answers last", async () => {
    const read = newestRead();
    const shown: string[] = [];
    const load = async (name: string, ms: number) => {
      const current = read();
      await new Promise((r) => setTimeout(r, ms));
      if (current()) shown.push(name);
    };
    await Promise.all([load("older, slower", 30), load("newer", 5)]);
    expect(shown).toEqual(["newer"]);
  });
});
