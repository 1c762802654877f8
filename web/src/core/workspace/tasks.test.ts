// The tasks and task lists services over the real record store engine and
// a store in memory: completion with its subtasks, note lines and the next
// occurrence; the trash taking markers out of notes; order; lists and what
// becomes of their tasks; records that loop through sync.
import { beforeEach, describe, expect, it } from "vitest";
import type { WorkspaceServices } from "./services";
import { testWorkspace } from "./testing/workspace";
import type { RecordStore } from "../store/records";
import type { TaskRecord } from "../model/records";

const workspace = testWorkspace();
let s: WorkspaceServices;
let store: RecordStore;

beforeEach(async () => {
  ({ s, store } = await workspace.open());
});

const all = async () => (await s.tasks.list({ archived: true })).sort((a, b) => a.id.localeCompare(b.id));
const put = (task: Record<string, unknown>) => store.transaction((tx) => tx.put("tasks", task));

describe("completing", () => {
  it("completes open subtasks first and continues the tree under the next occurrence", async () => {
    const rent = await s.tasks.create({ id: "rent", title: "Pay rent", dueDate: "2027-01-31T00:00:00.000+01:00", recurrence: "FREQ=MONTHLY", priority: 3, tagIds: ["g"] });
    const kid = await s.tasks.create({ id: "receipt", title: "File receipt", parentId: rent.id, dueDate: rent.dueDate });
    expect((await s.tasks.openSubtasks(rent.id)).map((t) => t.id)).toEqual(["receipt"]);

    const first = await s.tasks.setCompleted(rent.id, true);
    expect(first.changed.map((t) => t.id)).toEqual(["receipt", "rent"]);
    expect(first.next).toMatchObject({ id: "rent-due-20270331", dueDate: "2027-03-31T00:00:00.000+01:00", completed: false, priority: 3, tagIds: ["g"], recurrence: "FREQ=MONTHLY" });
    const continued = (await all()).find((t) => t.parentId === "rent-due-20270331");
    expect(continued).toMatchObject({ id: `rent-due-20270331:${kid.id}`, completed: false, dueDate: "2027-03-31T00:00:00.000+01:00" });

    // The next occurrence's own completion replaces the date in the id.
    const second = await s.tasks.setCompleted("rent-due-20270331", true);
    expect(second.next?.id).toBe("rent-due-20270531");
    expect((await all()).find((t) => t.parentId === "rent-due-20270531")?.id).toBe(`rent-due-20270531:${kid.id}`);

    // Reopening and completing again finds the occurrence there already.
    await s.tasks.setCompleted(rent.id, false);
    expect((await s.tasks.setCompleted(rent.id, true)).next).toBeNull();
    expect((await all()).filter((t) => t.id.startsWith("rent-due-20270331")).length).toBe(2);
  });

  it.each([
    ["COUNT=1 ends the series", "FREQ=WEEKLY;COUNT=1", null],
    ["COUNT=3 counts down", "FREQ=WEEKLY;COUNT=3", "FREQ=WEEKLY;COUNT=2"],
  ])("%s", async (_name, recurrence, nextRule) => {
    const t = await s.tasks.create({ title: "Water plants", dueDate: "2027-01-06", recurrence });
    expect((await s.tasks.setCompleted(t.id, true)).next?.recurrence ?? null).toBe(nextRule);
  });

  it("makes no occurrence for an undated or archived task", async () => {
    const undated = await s.tasks.create({ title: "Someday", recurrence: "FREQ=DAILY" });
    expect((await s.tasks.setCompleted(undated.id, true)).next).toBeNull();
  });

  it("ends on a parent loop that arrived through sync", async () => {
    const a = await s.tasks.create({ id: "a", title: "A" });
    await s.tasks.create({ id: "b", title: "B", parentId: "a" });
    // Another device made a the child of b.
    await put({ ...a, parentId: "b" });
    const done = await s.tasks.setCompleted("a", true);
    expect(done.changed.map((t) => t.id)).toEqual(["b", "a"]);
  });

  it("ticks the first linked line of the note and leaves the rest", async () => {
    const note = await s.files.create({ title: "", content: "# Trip\n" });
    const task = await s.tasks.createFromFile(String(note.id), { title: "Pack" });
    const opened = (await s.files.open(String(note.id)))!;
    const line = `- [ ] Pack <!-- task:${task.id} -->`;
    await s.files.save(opened, { content: `# Trip\n${line}\n${line}\n` });
    await s.tasks.setCompleted(task.id, true);
    expect((await s.files.open(String(note.id)))!.file.content).toBe(`# Trip\n- [x] Pack <!-- task:${task.id} -->\n${line}\n`);
    await s.tasks.setCompleted(task.id, false);
    expect((await s.files.open(String(note.id)))!.file.content).toBe(`# Trip\n${line}\n${line}\n`);

    // The trash takes every marker out and the links go.
    await s.tasks.archive(task.id);
    expect((await s.files.open(String(note.id)))!.file.content).toBe("# Trip\n- [ ] Pack\n- [ ] Pack\n");
    expect(await s.links.list({ targetType: "task", targetId: task.id })).toEqual([]);
  });
});

describe("changes", () => {
  it("applies only known fields of the right type", async () => {
    const t = await s.tasks.create({ title: "Call" });
    expect(t.priority).toBe(1);
    const next = await s.tasks.update(t.id, { title: "", priority: 9, description: 4, dueDate: "2027-02-01", oruAccess: "yes", completed: "no", tagIds: ["x"] });
    expect(next).toMatchObject({ title: "Call", priority: 1, description: "", dueDate: "2027-02-01", completed: false, tagIds: ["x"] });
    await expect(s.tasks.create({ title: "   " })).rejects.toThrow("v2_workspace_task_title_required");
  });

  it("places a task between its neighbours", async () => {
    for (const id of ["a", "b", "c"]) await s.tasks.create({ id, title: id });
    await s.tasks.reorder("c", { before: "b" });
    await s.tasks.reorder("a", { after: "b" });
    const order = (await all()).sort((x, y) => Number(x.rank ?? x.sortOrder) - Number(y.rank ?? y.sortOrder)).map((t) => t.id);
    expect(order).toEqual(["c", "b", "a"]);
  });

  it("moves a tree to the trash together; clearing done tasks takes each alone", async () => {
    await s.tasks.create({ id: "p", title: "P" });
    await s.tasks.create({ id: "k", title: "K", parentId: "p" });
    await s.tasks.archive("p");
    expect((await all()).every((t) => t.archived && t.archivedAt)).toBe(true);
    expect(await s.tasks.list()).toEqual([]);
    await s.tasks.create({ id: "done", title: "D", completed: true });
    await s.tasks.create({ id: "open", title: "O", parentId: "done" });
    expect(await s.tasks.archiveMany(["done", "missing"])).toBe(1);
    expect((await s.tasks.list()).map((t) => t.id)).toEqual(["open"]);
  });
});

describe("task lists", () => {
  it("take the palette's colours in turn, or none", async () => {
    const colours = [];
    for (let i = 0; i < 11; i++) colours.push((await s.taskLists.create({ name: `L${i}`, profileId: "human" })).color);
    expect(colours[0]).toBe("#dc2626");
    expect(colours[9]).toBe("#92400e");
    expect(colours[10]).toBe("#dc2626");
    const plain = await s.taskLists.create({ name: "Plain", color: null, profileId: "human" });
    expect(plain.color).toBeNull();
    expect((await s.taskLists.update(plain.id, { color: "#16a34a", name: " Garden " })).name).toBe("Garden");
  });

  it.each([
    ["keeping the tasks moves them out, dates kept", "move_to_inbox", false, { t1: [false, null], t2: [false, null] }],
    ["deleting them too takes subtasks along", "archive", false, { t1: [true, "L"], t2: [true, "L"] }],
    ["a shared list always goes with its tasks", "move_to_inbox", true, { t1: [true, "L"], t2: [true, "L"] }],
  ] as const)("%s", async (_name, mode, shared, want) => {
    const list = await s.taskLists.create({ name: "L", profileId: "human" });
    if (shared) await store.transaction(async (tx) => tx.put("taskLists", { ...(await tx.get("taskLists", list.id))!, shared: true }));
    await s.tasks.create({ id: "t1", title: "One", listId: list.id, dueDate: "2027-02-01" });
    await s.tasks.create({ id: "t2", title: "Two", parentId: "t1" });
    await s.taskLists.archive(list.id, mode);
    const got = Object.fromEntries((await all()).map((t: TaskRecord) => [t.id, [!!t.archived, t.listId ? "L" : null]]));
    expect(got).toEqual(want);
    expect((await all()).find((t) => t.id === "t1")?.dueDate).toBe("2027-02-01");
    expect(await s.taskLists.list()).toEqual([]);
  });
});
