// The assistant's actions whose services stand on feature areas, through the
// real engine over a store in memory: one table per family, what the store
// (or the device's timer) holds afterwards, the refusals the model reads,
// and for each tool that changes something the way back.
import { beforeEach, describe, expect, it } from "vitest";
import { load as loadOru } from "@ferngrove/oru-wasm";
import { oruHostServices } from "../../core/workspace/oruHost";
import type { WorkspaceServices } from "../../core/workspace/services";
import { TEST_NOW, testWorkspace } from "../../core/workspace/testing/workspace";
import { FocusStore, TIMER_KEY } from "../../core/planning/focus";
import { oruFeatureHosts } from "./hosts";
import { ORU_NOTES_ID, runtimeFiles } from "../../core/data/oru/runtimeFiles";
import type { RecordStore } from "../../core/store/records";
import { oruSlice } from "../../core/data/oru";

const oru = await loadOru();

function memoryStorage() {
  const m = new Map<string, string>();
  return {
    getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), removeItem: (k: string) => void m.delete(k),
    key: (i: number) => [...m.keys()][i] ?? null, get length() { return m.size; },
  };
}

const workspace = testWorkspace();
let s: WorkspaceServices;
let store: RecordStore;
let storage: ReturnType<typeof memoryStorage>;
const clock = Date.parse(TEST_NOW);
beforeEach(async () => {
  ({ s, store } = await workspace.open());
  storage = memoryStorage();
});

const host = () => ({ ...oruHostServices(s), ...oruFeatureHosts(s, { focus: new FocusStore(storage, null), now: () => clock }) });
interface Result { ok: boolean; content: string; context: Record<string, unknown> }
async function act(name: string, args: Record<string, unknown>): Promise<Result> {
  const action = oru.toolCallToAction({ id: "call", name, arguments: args });
  if (!action) throw new Error(`no tool ${name}`);
  return JSON.parse(await oru.executeActionHosted(action, host(), TEST_NOW)) as Result;
}
type Step = [string, Record<string, unknown>, boolean, string | RegExp];
async function run(steps: Step[]) {
  for (const [name, args, ok, text] of steps) {
    const r = await act(name, args);
    expect([r.ok, r.content], `${name} ${JSON.stringify(args)}`).toEqual([ok, typeof text === "string" ? text : expect.stringMatching(text)]);
  }
}

describe("offered tools", () => {
  it("offers each family only with its service, and says which tools change something", () => {
    const names = (services: Record<string, unknown>) => oru.offeredTools(services).map((t) => t.name);
    const changing: Record<string, boolean> = {
      set_timer: true, md_outline: false, template_list: false, template_create: true, template_use: true,
      routine_list: false, routine_setup: true, routine_log: true, routine_history: false,
      memory_list: false, memory_search: false, memory_save: true, memory_forget: true,
      settings_get: false, settings_set: true,
      file_blocks: false, file_block_reference: true, file_block_set_collapsed: true, file_block_move: true,
    };
    expect(names(host())).toEqual(expect.arrayContaining(Object.keys(changing)));
    expect(Object.keys(changing).map((t) => [t, oru.oruToolUndoable(t)])).toEqual(Object.entries(changing));
    // Without the feature hosts (a page that has no timer, say) their tools are not offered.
    expect(names(oruHostServices(s)).filter((t) => t in changing)).toEqual(["md_outline", "routine_list", "routine_setup", "routine_log", "routine_history",
      "memory_list", "memory_search", "memory_save", "memory_forget", "settings_get", "settings_set",
      "file_blocks", "file_block_reference", "file_block_set_collapsed", "file_block_move"]);
  });
});

describe("the focus timer", () => {
  const timer = () => JSON.parse(storage.getItem(TIMER_KEY) ?? "null") as { running: { taskId: string; minutes: number } | null; completed: unknown[] } | null;

  it("starts on an open task, refuses a second one, and stops without counting", async () => {
    const task = await s.tasks.create({ title: "Write the report", profileId: "human" });
    const done = await s.tasks.create({ title: "Old", profileId: "human" });
    await s.tasks.setCompleted(done.id, true);
    const theirs = await s.tasks.create({ title: "Oru's own", profileId: "oru" });
    await run([
      ["set_timer", {}, false, "Name the task to focus on with taskId, or stop the running timer with stop true."],
      ["set_timer", { stop: true }, false, "No focus timer is running."],
      ["set_timer", { taskId: "nope" }, false, "Could not start the timer: no task with that id."],
      ["set_timer", { taskId: theirs.id }, false, "Could not start the timer: no task with that id."],
      ["set_timer", { taskId: done.id }, false, 'Could not start the timer: "Old" is already done.'],
      ["set_timer", { taskId: task.id, minutes: 0 }, false, "Invalid arguments for set_timer: minutes: is too small."],
      ["set_timer", { taskId: task.id }, true, 'Started a 25-minute focus timer for "Write the report"; it ends at 2027-01-10T09:25:00.000Z.'],
      ["set_timer", { taskId: task.id, minutes: 50 }, false,
        'A focus timer is already running for "Write the report" until 2027-01-10T09:25:00.000Z; stop it first with stop true.'],
    ]);
    expect(timer()?.running).toMatchObject({ taskId: task.id, minutes: 25 });
    // The way back: stopping leaves no session and counts none.
    await run([["set_timer", { stop: true }, true, 'Stopped the focus timer for "Write the report"; the session counts nothing.']]);
    expect(timer()).toEqual({ running: null, completed: [] });
    await run([["set_timer", { taskId: task.id, minutes: 50 }, true, /^Started a 50-minute focus timer .* ends at 2027-01-10T09:50:00\.000Z\.$/]]);
  });
});

describe("outlines", () => {
  it("lists headings with their lines, skipping fenced code; a kept or foreign-format file is refused", async () => {
    const text = "# Fern care\n\nIntro\n\n## Water ##\n```sh\n# not a heading\n```\n   ### Mist\n#hashtag\n~~~\n## inside\n~~~\n## C#\n";
    const id = String((await s.files.create({ content: text, profileId: "human" })).id);
    const plain = String((await s.files.create({ content: "no headings at all", profileId: "human" })).id);
    const kept = String((await s.files.create({ content: "# Diary\n", profileId: "human" })).id);
    await s.files.save((await s.files.open(kept))!, { oruAccess: false });
    await run([
      ["md_outline", { id }, true,
        `Outline of "Fern care" (id ${id}):\n- Fern care (line 1)\n  - Water (line 5)\n    - Mist (line 9)\n  - C# (line 14)`],
      ["md_outline", { id: plain }, true, '"no headings at all" has no headings.'],
      ["md_outline", { id: kept }, false, "Could not read the outline: no file with that id."],
      ["md_outline", { id: "missing" }, false, "Could not read the outline: no file with that id."],
    ]);
  });
});

describe("templates", () => {
  const TEMPLATES = "folder-system-templates-notes";

  it("saves, lists and uses note templates with their variables; other notes and kept templates are none", async () => {
    const note = String((await s.files.create({ content: "# Not a template\n", profileId: "human" })).id);
    await run([["template_list", {}, true, "There are no note templates yet."]]);
    const made = await act("template_create", { title: "Standup", content: "---\ndescription: daily\n---\n# {{title}}\n\nOn {{date_iso}}\n{{unknown}}\n" });
    const id = String(made.context.itemId);
    expect(made.content).toBe(`Saved the template "Standup" (id ${id}).`);
    expect(await s.files.getCatalog(id)).toMatchObject({ folderId: TEMPLATES, profileId: "human" });
    const kept = String((await s.files.create({ title: "Private", content: "secret", folderId: TEMPLATES, profileId: "human" })).id);
    await s.files.save((await s.files.open(kept))!, { oruAccess: false });
    await run([
      ["template_list", {}, true, `1 template:\n- Standup (id ${id})`],
      ["template_use", { id: note }, false, "Could not use the template: no template with that id."],
      ["template_use", { id: kept }, false, "Could not use the template: no template with that id."],
      ["template_use", { id: "nope" }, false, "Could not use the template: no template with that id."],
      ["template_create", { title: "x", content: "" }, false, "Invalid arguments for template_create: content: is too short."],
    ]);
    const used = await act("template_use", { id, title: "Standup Monday" });
    const noteId = String(used.context.itemId);
    expect(used.content).toBe(`Created the note "Standup Monday" (id ${noteId}) from the template "Standup".`);
    expect((await s.files.open(noteId))!.file).toMatchObject({ content: "# Standup Monday\n\nOn 2027-01-10\n{{unknown}}\n", profileId: "human", folderId: null });
    // The way back: the made note and the template go to the trash.
    await run([
      ["file_delete", { id: noteId }, true, 'Moved "Standup Monday" to the trash.'],
      ["file_delete", { id }, true, 'Moved "Standup" to the trash.'],
      ["template_list", {}, true, "There are no note templates yet."],
    ]);
  });
});

describe("routines", () => {
  it("sets up, renames, pauses and lists routines; private ones are not there", async () => {
    const cycle = await s.planning.routines.putConfig({ kind: "period", name: "Cycle", private: true });
    await run([
      ["routine_list", {}, true, "No routines are set up."],
      ["routine_setup", { name: "Walk" }, false, "Give the kind of the new routine: sleep, hydration or custom."],
      ["routine_setup", { kind: "custom" }, false, "Give the new routine a name."],
      ["routine_setup", { kind: "period", name: "x" }, false, /^Invalid arguments for routine_setup: kind: /],
    ]);
    const made = await act("routine_setup", { kind: "sleep", name: "Sleep well" });
    const id = String(made.context.itemId);
    expect(made.content).toBe(`Set up the routine Sleep well (id ${id}, sleep).`);
    expect((await s.planning.routines.listConfigs()).find((r) => r.id === id)).toMatchObject({
      kind: "sleep", icon: "moon", enabled: true, private: false, config: { targetBedtime: "22:30", targetWakeTime: "06:30" } });
    await run([
      ["routine_setup", { id, enabled: false }, true, `Changed the routine: Sleep well (id ${id}, sleep, paused).`],
      ["routine_setup", { id, name: "Rest", enabled: true }, true, `Changed the routine: Rest (id ${id}, sleep).`],
      ["routine_setup", { id }, false, "Nothing to change: give a name or enabled."],
      ["routine_setup", { id, kind: "custom" }, false, "A routine keeps its kind; set up a new one for another kind."],
      ["routine_setup", { id: cycle.id, name: "Renamed" }, false, "Could not change the routine: no routine with that id."],
      ["routine_list", {}, true, `1 routine:\n- Rest (id ${id}, sleep)`],
    ]);
    expect((await s.planning.routines.listConfigs()).find((r) => r.id === cycle.id)!.name).toBe("Cycle");
  });

  it("logs days done and undone, keeps what a day held, and reads the history newest first", async () => {
    const water = await s.planning.routines.putConfig({ kind: "hydration", name: "Water" });
    const cycle = await s.planning.routines.putConfig({ kind: "period", name: "Cycle", private: true });
    await s.planning.routines.putEntry({ routineId: water.id, date: "2027-01-08", kind: "hydration", data: { glasses: 6 }, completed: false });
    await run([
      ["routine_history", { routineId: water.id, from: "2027-01-09" }, true, 'Nothing is logged for "Water" in that window.'],
      ["routine_log", { routineId: water.id, date: "2027-01-09" }, true, 'Marked "Water" done on 2027-01-09.'],
      ["routine_log", { routineId: water.id, date: "2027-01-08" }, true, 'Marked "Water" done on 2027-01-08.'],
      ["routine_log", { routineId: water.id, date: "2027-02-30" }, false, "There is no day 2027-02-30."],
      ["routine_log", { routineId: water.id, date: "9 January 2027" }, false, "Invalid arguments for routine_log: date: is too long."],
      ["routine_log", { routineId: water.id, date: "2027/01/09" }, false, "Give the day as YYYY-MM-DD."],
      ["routine_log", { routineId: cycle.id, date: "2027-01-09" }, false, "Could not log the routine: no routine with that id."],
      ["routine_history", { routineId: cycle.id }, false, "Could not read the routine: no routine with that id."],
      ["routine_history", { routineId: water.id, from: "2027-01-09", to: "2027-01-01" }, false, "The window ends before it starts."],
      ["routine_history", { routineId: water.id }, true, '"Water": 2 days logged, 2 done:\n- 2027-01-09: done\n- 2027-01-08: done {"glasses":6}'],
    ]);
    // The way back: the day marked not done again, what it held kept.
    await run([["routine_log", { routineId: water.id, date: "2027-01-09", completed: false }, true, 'Marked "Water" not done on 2027-01-09.']]);
    expect((await s.planning.routines.listEntries({ routineId: water.id })).map((e) => [e.date, e.completed, e.data]))
      .toEqual([["2027-01-08", true, { glasses: 6 }], ["2027-01-09", false, {}]]);
    expect(await s.planning.routines.listEntries({ routineId: cycle.id })).toEqual([]);
  });
});

describe("notes to self", () => {
  const notes = async () => (await s.files.open(ORU_NOTES_ID))!.file.content;

  it("keeps, lists, finds and forgets notes under their titles in Oru's notes File", async () => {
    await run([["memory_list", {}, false, "Your notes to self are not available."]]);
    let n = 0;
    await runtimeFiles({ store, settings: s.userSettings, changes: s.changes, newId: () => `rt${++n}`, now: () => TEST_NOW }).seed("Be kind.");
    const seeded = await notes();
    await run([
      ["memory_list", {}, true, "You have no notes to self yet."],
      ["memory_save", { text: "Prefers metric units.", title: "Units" }, true, 'Kept a note to self titled "Units".'],
      ["memory_save", { text: "Waters the ferns on Sundays." }, true, `Kept a note to self titled "${TEST_NOW}".`],
      ["memory_save", { text: "again", title: "units" }, false, 'A note to self is already titled "Units"; forget it first or choose another title.'],
      ["memory_save", { text: "one\n## two" }, false, "Could not keep the note: its text has a heading line; write it without one."],
      ["memory_save", { text: "   " }, false, "Could not keep the note: it has no text or no title."],
      ["memory_list", {}, true, `2 notes to self:\n\n## Units\nPrefers metric units.\n\n## ${TEST_NOW}\nWaters the ferns on Sundays.\n`],
      ["memory_search", { query: "FERNS" }, true, `1 note to self:\n\n## ${TEST_NOW}\nWaters the ferns on Sundays.\n`],
      ["memory_search", { query: "tea" }, true, 'No note to self mentions "tea".'],
    ]);
    expect(await notes()).toBe(`${seeded.trimEnd()}\n\n## Units\n\nPrefers metric units.\n\n## ${TEST_NOW}\n\nWaters the ferns on Sundays.\n`);
    // The way back: forgetting a kept note leaves the File as it was before.
    await run([
      ["memory_forget", { title: "Tea" }, false, 'No note to self is titled "Tea".'],
      ["memory_forget", { title: TEST_NOW }, true, `Forgot the note to self titled "${TEST_NOW}".`],
      ["memory_forget", { title: "units" }, true, 'Forgot the note to self titled "Units".'],
    ]);
    expect(await notes()).toBe(`${seeded.trimEnd()}\n`);
    // Kept from the assistant, the File is not read or written.
    await s.files.save((await s.files.open(ORU_NOTES_ID))!, { oruAccess: false });
    await run([
      ["memory_save", { text: "x", title: "y" }, false, "Your notes to self are not available."],
      ["memory_search", { query: "x" }, false, "Your notes to self are not available."],
    ]);
    expect(await notes()).toBe(`${seeded.trimEnd()}\n`);
  });
});

describe("settings", () => {
  it("shows and changes the calendar's and editor's settings within what each takes, and nothing else", async () => {
    await s.userSettings.write({ oruGivenAtWake: ["n1"], editor: { fontFamily: "Georgia" } });
    const listed = await act("settings_get", {});
    expect(listed.content).toBe([
      "Settings you may change:",
      "- calendar.timeFormat: 12h (12h or 24h)",
      "- calendar.weekStartsOn: 0 (0 or 1; 0 is Sunday, 1 Monday)",
      "- calendar.defaultView: month (month, week or day)",
      "- calendar.defaultEventDuration: 60 (30, 60, 90 or 120 minutes)",
      "- calendar.showWeekNumbers: true (true or false)",
      "- editor.fontSize: 16 (10 to 32 pixels)",
      "- editor.lineHeight: 1.6 (1 to 3 times the font size)",
      "- editor.contentWidth: 820 (400 to 2000 pixels)",
      "- editor.align: left (left or center)",
    ].join("\n"));
    await run([
      ["settings_set", { key: "calendar.timeFormat", value: "24h" }, true, "Set calendar.timeFormat to 24h (it was 12h)."],
      ["settings_set", { key: "calendar.timeFormat", value: "24h" }, true, "calendar.timeFormat is already 24h."],
      ["settings_set", { key: "calendar.timeFormat", value: "25h" }, false, "calendar.timeFormat takes 12h or 24h."],
      ["settings_set", { key: "calendar.defaultEventDuration", value: 45 }, false, "calendar.defaultEventDuration takes 30, 60, 90 or 120 minutes."],
      ["settings_set", { key: "calendar.showWeekNumbers", value: "yes" }, false, "calendar.showWeekNumbers takes true or false."],
      ["settings_set", { key: "calendar.showWeekNumbers", value: false }, true, "Set calendar.showWeekNumbers to false (it was true)."],
      ["settings_set", { key: "editor.fontSize", value: 40 }, false, "editor.fontSize takes 10 to 32 pixels."],
      ["settings_set", { key: "editor.lineHeight", value: 1.8 }, true, "Set editor.lineHeight to 1.8 (it was 1.6)."],
      ["settings_set", { key: "oruGivenAtWake", value: "x" }, false, /^Invalid arguments for settings_set: key: /],
    ]);
    expect(await s.userSettings.read()).toMatchObject({ timeFormat: "24h", showWeekNumbers: false, oruGivenAtWake: ["n1"], editor: { fontFamily: "Georgia", lineHeight: 1.8 } });
    // The way back: each change set to what it was.
    await run([
      ["settings_set", { key: "calendar.timeFormat", value: "12h" }, true, "Set calendar.timeFormat to 12h (it was 24h)."],
      ["settings_set", { key: "editor.lineHeight", value: 1.6 }, true, "Set editor.lineHeight to 1.6 (it was 1.8)."],
    ]);
    expect(await s.planning.settings.get()).toMatchObject({ timeFormat: "12h" });
    expect((await s.userSettings.read()).editor).toEqual({ fontFamily: "Georgia", lineHeight: 1.6 });
  });
});

describe("note blocks", () => {
  const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
  const text = "# Garden\n\n- Ferns\n  - Water weekly\n- Moss\n  id:: 0b8f6e1c-1111-4222-8333-444455556666\n- Stones\n\nA closing line.\n";
  const content = async (id: string) => (await s.files.open(id))!.file.content;

  it("numbers the blocks, references, folds and moves them, and refuses what does not fit", async () => {
    const id = String((await s.files.create({ content: text, profileId: "human" })).id);
    await run([
      ["file_blocks", { id }, true, 'Blocks of "Garden":\n1. Garden\n  2. Ferns\n    3. Water weekly\n  4. Moss (id 0b8f6e1c-1111-4222-8333-444455556666)\n  5. Stones\n  6. A closing line.'],
      ["file_block_reference", { id, block: 4 }, true, 'The reference to block 4 of "Garden" ("Moss") is ((0b8f6e1c-1111-4222-8333-444455556666)).'],
      ["file_block_reference", { id, block: 9 }, false, "Could not reference the block: there is no block 9; the note has 6."],
      ["file_block_move", { id, block: 6, target: 2, place: "before" }, false, "Could not move the block: only list items move, before or after another list item."],
      ["file_block_move", { id, block: 2, target: 3, place: "after" }, false, "Could not move the block: a block cannot move into what is under it."],
    ]);
    expect(await content(id)).toBe(text);
    const ref = await act("file_block_reference", { id, block: 3 });
    const made = /\(\((.+)\)\)\.$/.exec(ref.content)![1];
    expect([ref.ok, made]).toEqual([true, expect.stringMatching(UUID)]);
    expect(await content(id)).toBe(text.replace("  - Water weekly\n", `  - Water weekly\n  id:: ${made}\n`));
    await run([
      ["file_block_set_collapsed", { id, block: 2, collapsed: true }, true, 'Folded block 2 of "Garden" ("Ferns").'],
      ["file_blocks", { id }, true, /\n {2}2\. Ferns \(folded\)\n/],
      ["file_block_move", { id, block: 2, target: 5, place: "after" }, true, 'Moved block 2 of "Garden" ("Ferns") after block 5.'],
    ]);
    expect(await content(id)).toBe(`# Garden\n\n- Moss\n  id:: 0b8f6e1c-1111-4222-8333-444455556666\n- Stones\n- Ferns\ncollapsed:: true\n  - Water weekly\n  id:: ${made}\n\nA closing line.\n`);
    // The way back: unfolded and moved to where it stood.
    await run([
      ["file_block_set_collapsed", { id, block: 4, collapsed: false }, true, 'Unfolded block 4 of "Garden" ("Ferns").'],
      ["file_block_move", { id, block: 4, target: 2, place: "before" }, true, 'Moved block 4 of "Garden" ("Ferns") before block 2.'],
    ]);
    expect(await content(id)).toBe(text.replace("  - Water weekly\n", `  - Water weekly\n  id:: ${made}\n`));
  });

  it("never reads or changes a note kept from the assistant", async () => {
    const id = String((await s.files.create({ content: text, profileId: "human" })).id);
    await s.files.save((await s.files.open(id))!, { oruAccess: false });
    await run([
      ["file_blocks", { id }, false, "Could not read the blocks: no file with that id."],
      ["file_block_reference", { id, block: 2 }, false, "Could not reference the block: no file with that id."],
      ["file_block_set_collapsed", { id, block: 2, collapsed: true }, false, "Could not fold the block: no file with that id."],
      ["file_block_move", { id, block: 2, target: 5, place: "after" }, false, "Could not move the block: no file with that id."],
    ]);
    expect(await content(id)).toBe(text);
  });
});

describe("skills", () => {
  const SKILL = "tag-system-oru-skill";

  it("proposes skills with the assistant's tags, finds and reads them with their state; other notes are no skill", async () => {
    ({ s, store } = await workspace.open({ slices: [oruSlice] }));
    expect(oru.offeredTools(host()).filter((t) => t.name.startsWith("skill_")).map((t) => [t.name, t.undoable]))
      .toEqual([["skill_search", false], ["skill_read", false], ["skill_propose", true]]);
    const plain = String((await s.files.create({ content: "# Weekly review\n", profileId: "oru" })).id);
    await run([["skill_search", {}, true, "You have no skills yet."]]);
    const made = await act("skill_propose", { title: "Weekly review", content: "# Weekly review\n\nList open tasks first.", kind: "tools" });
    const id = String(made.context.itemId);
    expect(made.content).toBe(`Proposed the skill "Weekly review" (id ${id}); it waits for the user to accept it.`);
    expect(await s.files.getCatalog(id)).toMatchObject({ profileId: "oru", tagIds: [SKILL, `${SKILL}-proposed`, `${SKILL}-tools`] });
    expect((await s.tags.list({ profileId: "oru" })).map((t) => t.id)).toEqual(expect.arrayContaining([SKILL, `${SKILL}-proposed`, `${SKILL}-tools`]));
    // The user's own note with the tag is theirs, not the assistant's skill.
    const theirs = String((await s.files.create({ content: "# Mine\n", profileId: "human", tagIds: [SKILL] })).id);
    await run([
      ["skill_search", {}, true, `1 skill:\n- Weekly review (id ${id}, proposed)`],
      ["skill_search", { query: "nothing like it" }, true, "No skill matches."],
      ["skill_read", { id }, true, `# Weekly review (id ${id}, proposed)\n\n# Weekly review\n\nList open tasks first.`],
      ["skill_read", { id: plain }, false, "Could not read the skill: no skill with that id."],
      ["skill_read", { id: theirs }, false, "Could not read the skill: no skill with that id."],
      ["skill_propose", { title: "x", content: "y", kind: "magic" }, false, /^Invalid arguments for skill_propose: kind: /],
    ]);
    const opened = (await s.files.open(id))!;
    await s.files.save(opened, { tagIds: [SKILL, `${SKILL}-accepted`] });
    await run([["skill_search", { query: "review" }, true, `1 skill:\n- Weekly review (id ${id}, accepted)`]]);
    // The way back: the proposed skill goes to the trash.
    await run([["file_delete", { id }, true, 'Moved "Weekly review" to the trash.'], ["skill_search", {}, true, "You have no skills yet."]]);
  });
});

describe("earlier conversations", () => {
  const said = (id: string, role: "user" | "assistant", text: string) => ({ id, kind: "message" as const, role, parts: [{ type: "text" as const, text }], at: TEST_NOW });

  it("finds a word in titles and messages' own text, with the passage, leaving out conversations kept from the assistant", async () => {
    ({ s, store } = await workspace.open({ slices: [oruSlice] }));
    expect(oru.offeredTools(host()).filter((t) => t.name === "search_conversations").map((t) => t.undoable)).toEqual([false]);
    expect(oru.offeredTools(oruHostServices(s)).some((t) => t.name === "search_conversations")).toBe(false);
    const conversations = await s.oru.conversations();
    const ferns = await conversations.create({ title: "Fern care" });
    const long = "A long preamble about the garden that goes on and on before it reaches the point: the staghorn fern needs misting twice a week in winter, and more when the heating runs.";
    await conversations.append(ferns.id, [said("m1", "user", "How often should I water it?"), said("m2", "assistant", long)]);
    const trip = await conversations.create({ title: "Trip to Lisbon" });
    await conversations.append(trip.id, [said("m3", "user", "Book the 🌿 hotel with ferns in the lobby"),
      { id: "m4", kind: "message", role: "assistant", parts: [{ type: "toolResult", callId: "c", name: "web_fetch", result: "misting guide" }], at: TEST_NOW }]);
    const kept = await conversations.create({ title: "Diary talk" });
    await conversations.append(kept.id, [said("m5", "user", "misting secrets")]);
    await s.files.save((await s.files.open(kept.id))!, { oruAccess: false });
    await run([
      ["search_conversations", { query: "MISTING" }, true,
        `1 conversation mentions "MISTING":\n- Fern care (id ${ferns.id}, changed ${TEST_NOW}): …the point: the staghorn fern needs misting twice a week in winter, and more when…`],
      ["search_conversations", { query: "fern" }, true, new RegExp(`^2 conversations mention "fern":\n- .*\n- .*$`)],
      ["search_conversations", { query: "fern", limit: 1 }, true, /^2 conversations mention "fern" \(the first 1 shown\):\n- [^\n]+$/],
      ["search_conversations", { query: "lobby" }, true, `1 conversation mentions "lobby":\n- Trip to Lisbon (id ${trip.id}, changed ${TEST_NOW}): Book the 🌿 hotel with ferns in the lobby`],
      ["search_conversations", { query: "secrets" }, true, 'No conversation mentions "secrets".'],
      ["search_conversations", { query: "  " }, false, "Give a word or phrase to search for."],
      ["search_conversations", { query: "" }, false, /^Invalid arguments for search_conversations: query: /],
    ]);
  });
});
