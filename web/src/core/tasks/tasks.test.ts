// The task rules every task screen shares: the next occurrence of a rule,
// occurrence identifiers, the repeat form, due dates through the parent
// chain, subtasks depth first (loops included) and "#name" marks.
import { describe, expect, it } from "vitest";
import { formFromRule, nextOccurrence, occurrenceId, ruleFromForm, seriesId } from "./repeat";
import { depthFirst, descendants, dueAt, dueTime, dueTimes, effectiveDue, indexTasks, instantOf, subtaskCounts, subtaskCountsByParent } from "./tree";
import { tagMarks } from "./marks";
import { keyedQueue } from "./queue";
import type { TaskRecord } from "../model/records";

describe("next occurrence", () => {
  const cases: [string, string, string, string | null][] = [
    ["monthly on the 31st skips months without it", "FREQ=MONTHLY", "2027-01-31T00:00:00.000+01:00", "2027-03-31T00:00:00.000+01:00"],
    ["monthly with an explicit day", "FREQ=MONTHLY;BYMONTHDAY=15", "2027-01-20", "2027-02-15"],
    ["every second month", "FREQ=MONTHLY;INTERVAL=2", "2027-01-10", "2027-03-10"],
    ["yearly on 29 February waits for a leap year", "FREQ=YEARLY", "2028-02-29", "2032-02-29"],
    ["daily every 3 days across a month end", "FREQ=DAILY;INTERVAL=3", "2027-01-30", "2027-02-02"],
    ["weekly on the due weekday", "FREQ=WEEKLY", "2027-01-06", "2027-01-13"],
    ["weekly on listed days", "FREQ=WEEKLY;BYDAY=MO,FR", "2027-01-06", "2027-01-08"],
    ["weekly every 2 weeks wraps to the next Monday", "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE", "2027-01-06", "2027-01-18"],
    ["until stops the series", "FREQ=DAILY;UNTIL=20270105", "2027-01-05", null],
    ["until keeps a day on it", "FREQ=DAILY;UNTIL=20270106T000000Z", "2027-01-05", "2027-01-06"],
    ["a count of one ends the series", "FREQ=WEEKLY;COUNT=1", "2027-01-06", null],
    ["a count of zero ends it too", "FREQ=DAILY;COUNT=0", "2027-01-06", null],
    ["not a rule", "FREQ=HOURLY", "2027-01-06", null],
    ["the zone written in the due date is kept", "FREQ=DAILY", "2027-01-31T23:30:00.000-05:00", "2027-02-01T23:30:00.000-05:00"],
  ];
  it.each(cases)("%s", (_name, rule, due, want) => {
    expect(nextOccurrence(rule, due)?.dueDate ?? null).toBe(want);
  });

  it("counts down and names the day on the series' wall clock", () => {
    // 23:30 at -05:00 is already the next day in UTC; the key follows the
    // series' own zone, whatever the device's.
    expect(nextOccurrence("FREQ=DAILY;COUNT=3", "2027-01-31T23:30:00.000-05:00"))
      .toEqual({ dueDate: "2027-02-01T23:30:00.000-05:00", recurrence: "FREQ=DAILY;COUNT=2", key: "20270201" });
  });

  it("replaces an occurrence's date suffix instead of stacking another", () => {
    expect(occurrenceId("t1", "20270331")).toBe("t1-due-20270331");
    expect(occurrenceId("t1-due-20270131", "20270331")).toBe("t1-due-20270331");
    // Only one trailing suffix belongs to the occurrence.
    expect(seriesId("a-due-20270101-due-20270201")).toBe("a-due-20270101");
    expect(seriesId("a-due-2027")).toBe("a-due-2027");
  });
});

describe("the repeat form", () => {
  const today = new Date(2027, 0, 10);
  it("round-trips a rule", () => {
    const form = formFromRule("FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,TH;COUNT=5");
    expect(form).toEqual({ freq: "WEEKLY", interval: 2, days: ["MO", "TH"], end: "count", count: 5, until: "" });
    expect(ruleFromForm(form, null, today)).toBe("FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,TH;COUNT=5");
  });
  it("keeps the day of month while the frequency stays, clamps numbers, fills a missing end date", () => {
    const old = "FREQ=MONTHLY;BYMONTHDAY=31";
    expect(ruleFromForm({ ...formFromRule(old), interval: 200 }, old, today)).toBe("FREQ=MONTHLY;INTERVAL=99;BYMONTHDAY=31");
    expect(ruleFromForm({ ...formFromRule(old), freq: "YEARLY" }, old, today)).toBe("FREQ=YEARLY");
    expect(ruleFromForm({ ...formFromRule(null), freq: "DAILY", end: "until", until: "soon" }, null, today)).toBe("FREQ=DAILY;UNTIL=20270209");
    expect(ruleFromForm(formFromRule(null), old, today)).toBeNull();
  });
});

const t = (id: string, extra: Partial<TaskRecord> = {}): TaskRecord => ({ id, title: id.toUpperCase(), completed: false, ...extra });

describe("task trees", () => {
  it("takes the due date of the nearest live ancestor and survives a loop", () => {
    const tasks = [
      t("p", { dueDate: "2027-01-05" }), t("k", { parentId: "p" }), t("g", { parentId: "k" }),
      t("gone", { dueDate: "2027-01-05", archived: true }), t("orphan", { parentId: "gone" }),
      t("x", { parentId: "y" }), t("y", { parentId: "x" }),
      t("own", { parentId: "gone", dueDate: "2027-02-01" }), t("self", { parentId: "self" }),
    ];
    const byId = indexTasks(tasks);
    expect(effectiveDue(byId.get("g")!, byId)).toBe(new Date(2027, 0, 5).getTime());
    expect(effectiveDue(byId.get("orphan")!, byId)).toBeNull();
    expect(effectiveDue(byId.get("x")!, byId)).toBeNull();
    // A date of its own holds under an archived parent; a task that is its
    // own parent has none.
    expect(effectiveDue(byId.get("own")!, byId)).toBe(new Date(2027, 1, 1).getTime());
    expect(effectiveDue(byId.get("self")!, byId)).toBeNull();
  });

  // A screen reads each due text once; every task places as when each is read.
  it("places every task the same with each due text read once", () => {
    const tasks = [
      t("p", { dueDate: "2027-01-05" }), t("k", { parentId: "p" }), t("g", { parentId: "k", dueDate: "not a date" }),
      t("own", { parentId: "p", dueDate: "2027-03-01T09:30:00.000+05:00" }), t("self", { parentId: "self" }),
      t("gone", { dueDate: "2027-01-05", archived: true }), t("orphan", { parentId: "gone" }),
      t("shelved", { parentId: "p", archivedAt: "2026-01-01" }), t("under", { parentId: "shelved" }),
      t("x", { parentId: "y" }), t("y", { parentId: "x", dueDate: "" }), t("z", { parentId: "x" }),
      t("d", { dueDate: "2027-01-05" }), t("missing", { parentId: "nobody" }),
    ];
    const byId = indexTasks(tasks);
    const read = dueTimes();
    const placed = (timeOf?: (due: unknown) => number | null) => tasks.map((x) => effectiveDue(x, byId, timeOf));
    const day5 = new Date(2027, 0, 5).getTime();
    expect(placed()).toEqual([day5, day5, day5, new Date(2027, 2, 1, 9, 30).getTime(), null, day5, null, day5, null, null, null, null, day5, null]);
    expect(placed(read)).toEqual(placed());
    expect(placed(read)).toEqual(placed());
  });

  it("puts subtasks after their parent, depth first, and ends on a parent loop", () => {
    const tasks = [
      t("a"), t("b"), t("a1", { parentId: "a" }), t("a1x", { parentId: "a1" }), t("a2", { parentId: "a" }),
      t("lone", { parentId: "elsewhere" }), t("elsewhere", { completed: true }),
      // A loop arriving through sync: neither has a root in the view.
      t("l1", { parentId: "l2" }), t("l2", { parentId: "l1" }),
    ];
    const view = tasks.filter((x) => !x.completed);
    const rows = depthFirst(view, indexTasks(tasks));
    expect(rows.map((r) => `${r.task.id}:${r.depth}${r.context ? `(${r.context})` : ""}`))
      .toEqual(["a:0", "a1:1", "a1x:2", "a2:1", "b:0", "lone:0(ELSEWHERE)", "l1:0", "l2:1"]);
    expect(descendants("l1", tasks).map((x) => x.id)).toEqual(["l2"]);
    const more = [...tasks, t("a3", { parentId: "a", completed: true }), t("a4", { parentId: "a", archivedAt: "x" }), t("self", { parentId: "self" })];
    expect(subtaskCounts("a", more)).toEqual({ done: 1, total: 3 });
    // Counted for every parent at once, each as it is counted alone.
    const all = subtaskCountsByParent(more);
    for (const x of more) expect(all.get(x.id) ?? { done: 0, total: 0 }).toEqual(subtaskCounts(x.id, more));
  });

  it("reads an instant as Date.parse does, whatever the text", () => {
    const texts = [
      "2026-03-01T09:30:00.000Z", "2026-03-01T09:30:00Z", "1999-12-31T23:59:59.999Z", "0100-01-01T00:00:00.000Z",
      // Fields past their range, which the parser rolls over or refuses.
      "2024-02-29T10:00:00.000Z", "2026-02-29T10:00:00.000Z", "2026-02-30T10:00:00.000Z", "2026-04-31T00:00:00.000Z", "2026-13-01T00:00:00.000Z",
      "2026-00-10T00:00:00.000Z", "2026-01-00T00:00:00.000Z", "2026-01-01T24:00:00.000Z", "2026-01-01T23:60:00.000Z", "2026-01-01T23:59:60.000Z",
      // Years Date.UTC would read as 19xx, other forms and other lengths.
      "0050-01-01T00:00:00.000Z", "2026-01-01T00:00:00.000+02:00", "2026-01-01T00:00:00.00Z", "2026-01-01T00:00:00.0000Z", "2026-01-01T00:00:00.000z",
      "2026-01-01", "+012026-01-01T00:00:00.000Z", "2026-01-01 00:00:00.000Z", "2026-0a-01T00:00:00.000Z", "2026-01-01T0:00:00.0000Z", "", "soon",
    ];
    for (const text of texts) expect([text, instantOf(text)]).toEqual([text, Date.parse(text)]);
    // And every hour of a year, as stored.
    for (let at = Date.UTC(2027, 0, 1); at < Date.UTC(2028, 0, 1); at += 3_600_007) {
      const text = new Date(at).toISOString();
      expect(instantOf(text)).toBe(at);
    }
  });

  it("reads a due date's day on the clock it was written in", () => {
    // Set at midnight in a zone far from this one: still due on the 31st.
    expect(dueTime("2027-01-31T00:00:00.000+13:00")).toBe(new Date(2027, 0, 31).getTime());
    expect(dueTime("2027-01-31T18:30:00-05:00")).toBe(new Date(2027, 0, 31, 18, 30).getTime());
    expect(dueTime("2027-01-31")).toBe(new Date(2027, 0, 31).getTime());
    expect(dueTime("2027-01-31T12:00:00.000Z")).toBe(Date.UTC(2027, 0, 31, 12));
    expect(dueTime("soon")).toBeNull();
  });

  it("writes a due day at local midnight with the device's offset", () => {
    const due = dueAt(new Date(2027, 0, 31, 15));
    expect(due.slice(0, 23)).toBe("2027-01-31T00:00:00.000");
    expect(new Date(due).getTime()).toBe(new Date(2027, 0, 31).getTime());
  });
});

describe("tag marks", () => {
  it.each([
    ["Buy #home milk #Errands", "Buy milk", ["home", "Errands"]],
    ["#a word #b", "word", ["a", "b"]],
    ["#only", "", ["only"]],
    ["call  #x   #X  mum", "call mum", ["x"]],
    ["C# and a#b stay text", "C# and a#b stay text", []],
    ["#über-ß_1 done", "done", ["über-ß_1"]],
  ])("%s", (text, rest, names) => {
    expect(tagMarks(text)).toEqual({ rest, names });
  });
});

describe("keyed queue", () => {
  it("runs work of one key in order, even after a failure", async () => {
    const q = keyedQueue();
    const log: string[] = [];
    let release!: () => void;
    const first = q.run("task:a", () => new Promise<void>((r) => { release = r; }).then(() => { log.push("a1"); throw new Error("x"); }));
    const second = q.run("task:a", async () => void log.push("a2"));
    const other = q.run("task:b", async () => void log.push("b"));
    await other;
    expect(q.pending("task:a")).toBe(true);
    release();
    await expect(first).rejects.toThrow("x");
    await second;
    expect(log).toEqual(["b", "a1", "a2"]);
  });
});
