import { describe, expect, it } from "vitest";
import type { Mutation } from "@ferngrove/stream-wasm/module";
import { testWorkspace } from "../../workspace/testing/workspace";
import { stoppedText } from "../../scripts/review";
import { applyChanges, handleMissing } from "./apply";
import { localMinute, readSnapshot } from "./snapshot";

const workspace = testWorkspace();
let ids = 0;
const ctx = { profileId: "human", templates: { weekly: { content: "# Week\n", format: "markdown" } }, newId: () => `link${++ids}` };

// The store engine under each workspace loads in seconds on a busy machine.
describe("applying a run's changes", { timeout: 30_000 }, () => {
  it("makes each change in order, a handle standing for what an earlier one made", async () => {
    const { s } = await workspace.open();
    const note = await s.files.create({ title: "Plans", content: "# Plans\n", profileId: "human" });
    const changes: Mutation[] = [
      { kind: "createTask", handle: "t1", title: "Call the bank", priority: 3 },
      { kind: "addTags", target: { handle: "t1", kind: "task" }, tags: ["money", "calls"] },
      { kind: "link", from: { handle: "t1", kind: "task" }, to: { kind: "note", id: String(note.id) } },
      { kind: "instantiateTemplate", handle: "f1", slot: "weekly", title: "Week 12" },
      { kind: "createEvent", handle: "e1", title: "Dentist", start: "2026-03-02T10:00", end: "2026-03-02T11:00", allDay: false, location: "Town", description: null },
      { kind: "completeTask", target: { handle: "t1", kind: "task" }, title: "Call the bank" },
    ];
    expect(await applyChanges(s, changes, ctx)).toEqual({ applied: 6, total: 6 });
    const [task] = await s.tasks.list({ profileId: "human" });
    expect(task).toMatchObject({ title: "Call the bank", priority: 3, completed: true });
    const tags = await s.tags.list({ profileId: "human" });
    expect(tags.filter((t) => task.tagIds?.includes(t.id)).map((t) => t.name).sort()).toEqual(["calls", "money"]);
    expect(await s.links.list({ sourceType: "task", sourceId: task.id })).toMatchObject([{ targetType: "note", targetId: String(note.id) }]);
    const made = (await s.files.list({ profileId: "human" })).find((f) => f.title === "Week 12")!;
    expect((await s.files.open(String(made.id)))!.file.content).toBe("# Week\n");
    const [event] = await s.planning.events.list({ profileId: "human" });
    expect(event).toMatchObject({ title: "Dentist", location: "Town", startTime: new Date("2026-03-02T10:00").toISOString() });
  });

  it.each([
    ["a change that fails stops the rest and is counted", [
      { kind: "createTask", handle: "t1", title: "First", priority: null },
      { kind: "completeTask", target: { kind: "task", id: "missing-task-id" }, title: null },
      { kind: "createTask", handle: "t2", title: "Third", priority: null },
    ] as Mutation[], 1, "The task missing- is not here."],
    ["a handle whose change was left out of the apply", [
      { kind: "addTags", target: { handle: "t9", kind: "task" }, tags: ["x"] },
    ] as Mutation[], 0, handleMissing("t9")],
    ["an event whose start is not a time", [
      { kind: "createEvent", handle: "e1", title: "When?", start: "soon", end: "later", allDay: false, location: null, description: null },
    ] as Mutation[], 0, "The event's start is not a date or time."],
  ])("%s", async (_what, changes, applied, reason) => {
    const { s } = await workspace.open();
    const out = await applyChanges(s, changes, ctx);
    expect(out).toEqual({ applied, total: changes.length, reason });
    expect((await s.tasks.list({ profileId: "human" })).map((t) => t.title)).toEqual(applied ? ["First"] : []);
    if (changes.length === 3)
      expect(stoppedText(out.applied, out.total, out.reason!)).toBe(
        "Applied 1 of 3 changes before stopping. The task missing- is not here. Review is consumed; inspect existing results before running again.");
  });
});

describe("the snapshot a script sees", { timeout: 30_000 }, () => {
  it("holds the profile's open tasks, Markdown notes with tag names and events, in the sandbox's names", async () => {
    const { s } = await workspace.open();
    const tag = await s.tags.create({ name: "home", profileId: "human" });
    await s.tasks.create({ title: "Water plants", priority: 2, dueDate: "2026-03-03", profileId: "human" });
    const archived = await s.tasks.create({ title: "Old", profileId: "human" });
    await s.tasks.archive(archived.id);
    await s.tasks.create({ title: "Someone else's", profileId: "other" });
    await s.files.create({ title: "Garden", content: "Roses", tagIds: [tag.id], profileId: "human" });
    await s.files.create({ title: "A sheet", format: "sheet", profileId: "human" });
    await s.planning.events.create({ title: "Dentist", startTime: "2026-03-02T10:00:00.000Z", endTime: "2026-03-02T11:00:00.000Z", allDay: false, profileId: "human" });
    const snap = await readSnapshot(s, "human", new Date(2026, 2, 2, 9, 5));
    expect(snap.now).toBe("2026-03-02T09:05");
    expect(snap.tasks).toEqual([{ id: expect.any(String), title: "Water plants", completed: false, priority: 2, due_date: "2026-03-03" }]);
    expect(snap.notes).toMatchObject([{ title: "Garden", content: "Roses", tags: ["home"], format: "markdown" }]);
    expect(snap.events).toMatchObject([{ title: "Dentist", start_time: "2026-03-02T10:00:00.000Z", all_day: false }]);
    expect(localMinute(new Date(2027, 11, 31, 23, 59))).toBe("2027-12-31T23:59");
  });
});
