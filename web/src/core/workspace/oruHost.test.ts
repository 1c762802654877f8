// The assistant's kernel actions through the real engine against the real
// workspace services over a store in memory: one table per action family,
// what the store holds afterwards, and files kept from the assistant, which
// no action lists, reads or changes.
import { beforeEach, describe, expect, it } from "vitest";
import { load as loadOru } from "@ferngrove/oru-wasm";
import { oruHostServices, oruWebHost } from "./oruHost";
import type { WorkspaceServices } from "./services";
import { TEST_NOW, testWorkspace } from "./testing/workspace";

const oru = await loadOru();

const workspace = testWorkspace();
let s: WorkspaceServices;
beforeEach(async () => {
  ({ s } = await workspace.open());
});

interface Result { ok: boolean; content: string; context: Record<string, unknown> }
async function act(name: string, args: Record<string, unknown>): Promise<Result> {
  const action = oru.toolCallToAction({ id: "call", name, arguments: args });
  if (!action) throw new Error(`no tool ${name}`);
  return JSON.parse(await oru.executeActionHosted(action, oruHostServices(s), TEST_NOW)) as Result;
}
const tasks = async () => (await s.tasks.list({ archived: true })).map((t) => ({ title: t.title, completed: t.completed, archived: !!t.archived }));

describe("tasks", () => {
  it.each([
    ["create_task", { title: "Repot the fern", priority: 3, dueDate: "2027-01-12" }, true, /^Created the task "Repot the fern" \(id id\d+\)\.$/],
    ["create_task", { title: "" }, false, /^Invalid arguments for create_task: title: is too short\.$/],
    ["create_task", { title: "x", priority: 9 }, false, /priority: is too large/],
  ])("%s %j", async (name, args, ok, text) => {
    const r = await act(name, args);
    expect([r.ok, r.content]).toEqual([ok, expect.stringMatching(text)]);
    expect((await s.tasks.list()).length).toBe(ok ? 1 : 0);
    if (ok) expect(await s.tasks.get(String(r.context.itemId))).toMatchObject({ title: "Repot the fern", priority: 3, dueDate: "2027-01-12", profileId: "human" });
  });

  it("completes, reopens, updates and trashes by id; an unknown id changes nothing", async () => {
    const parent = await s.tasks.create({ title: "Move house", profileId: "human" });
    await s.tasks.create({ title: "Pack books", parentId: parent.id, profileId: "human" });
    const table: [string, Record<string, unknown>, string][] = [
      ["complete_task", { id: parent.id }, 'Completed "Move house". Its 1 open subtask(s) were completed too.'],
      ["complete_task", { id: parent.id, completed: false }, 'Reopened "Move house".'],
      ["update_task", { id: parent.id, title: "Move flat", priority: 4 }, `Updated the task: [ ] Move flat (id ${parent.id}, priority 4).`],
      ["update_task", { id: parent.id }, "Nothing to change: give at least one field besides the id."],
      ["complete_task", { id: "nope" }, "Could not complete the task: no task with that id."],
      ["delete_task", { id: "nope" }, "Could not delete the task: no task with that id."],
      ["delete_task", { id: parent.id }, 'Moved "Move flat" to the trash.'],
    ];
    for (const [name, args, text] of table) expect((await act(name, args)).content, `${name} ${JSON.stringify(args)}`).toBe(text);
    expect(await tasks()).toEqual(expect.arrayContaining([
      { title: "Move flat", completed: false, archived: true }, { title: "Pack books", completed: true, archived: true }]));
  });

  it("lists open tasks, or all, of one list or matching a text, and counts what it cut", async () => {
    const list = await s.taskLists.create({ name: "Garden", profileId: "human" });
    await s.tasks.create({ title: "Water ferns", listId: list.id, profileId: "human" });
    await s.tasks.create({ title: "Buy soil", profileId: "human" });
    const done = await s.tasks.create({ title: "Prune ferns", profileId: "human" });
    await s.tasks.setCompleted(done.id, true);
    await s.tasks.create({ title: "Someone else's", profileId: "oru" });
    const table: [Record<string, unknown>, number, RegExp][] = [
      [{}, 2, /^2 tasks:\n- \[ \] Water ferns .*\n- \[ \] Buy soil /],
      [{ includeCompleted: true, query: "FERN" }, 2, /Water ferns[^]*\[x\] Prune ferns/],
      [{ listId: list.id }, 1, /^1 task:\n- \[ \] Water ferns/],
      [{ limit: 1 }, 2, /^2 tasks \(the first 1 shown\):\n- \[ \] Water ferns[^\n]*$/],
      [{ query: "nothing" }, 0, /^No tasks match\.$/],
    ];
    for (const [args, count, text] of table) {
      const r = await act("list_tasks", args);
      expect(r.content, JSON.stringify(args)).toMatch(text);
      expect(r.context.itemCount).toBe(count);
    }
  });

  it("creates, renames and trashes lists, keeping or trashing their tasks", async () => {
    const made = await act("create_task_list", { name: "Errands" });
    const id = String(made.context.itemId);
    await s.tasks.create({ title: "Post letter", listId: id, profileId: "human" });
    expect((await act("update_task_list", { id, name: "Chores" })).content).toBe('Renamed "Errands" to "Chores".');
    expect((await act("update_task_list", { id: "nope", name: "x" })).content).toBe("Could not rename the list: no list with that id.");
    expect((await act("delete_task_list", { id })).content).toBe('Moved the list "Chores" to the trash; its tasks stay, without a list.');
    expect(await s.taskLists.list()).toEqual([]);
    expect((await s.tasks.list())[0]).toMatchObject({ title: "Post letter", listId: null });
  });
});

describe("files", () => {
  const note = async (content: string) => String((await s.files.create({ content, profileId: "human" })).id);
  const keepFromOru = async (id: string) => {
    const opened = await s.files.open(id);
    await s.files.save(opened!, { oruAccess: false });
  };

  it("lists, opens, creates and edits notes", async () => {
    const a = { id: await note("# Fern care\n\nWater weekly. Water weekly.\n") };
    const created = await act("file_create", { content: "# Seeds\n\nSow in spring." });
    expect(created.content).toMatch(/^Created the note "Seeds" \(id .+\)\.$/);
    const listed = await act("file_list", {});
    expect(listed.context.itemCount).toBe(2);
    expect(listed.content).toContain(`- Fern care (id ${a.id}`);
    expect((await act("file_list", { search: "seed" })).content).toMatch(/^1 file:\n- Seeds/);
    expect((await act("file_open", { id: a.id })).content).toBe(`# Fern care (id ${a.id})\n\n# Fern care\n\nWater weekly. Water weekly.\n`);
    const table: [Record<string, unknown>, boolean, string][] = [
      [{ id: a.id, find: "Water weekly.", replace: "x" }, false, "The passage to replace occurs 2 times; give a longer passage that occurs once."],
      [{ id: a.id, find: "Mist daily", replace: "x" }, false, "The passage to replace does not occur in the file; open it and copy the passage exactly."],
      [{ id: a.id, find: "Water weekly. Water", replace: "Mist daily. Water" }, true, 'Replaced the passage in "Fern care".'],
    ];
    for (const [args, ok, text] of table) {
      const r = await act("file_replace_text", args);
      expect([r.ok, r.content], JSON.stringify(args)).toEqual([ok, text]);
    }
    expect((await s.files.open(a.id))!.file.content).toBe("# Fern care\n\nMist daily. Water weekly.\n");
    // Other kinds store a structured document: a passage replaced in its text
    // could leave it unreadable, so only their own tools change them.
    const sheet = (await act("create_file", { format: "sheet", title: "Seed tray" })).context.itemId as string;
    const before = (await s.files.open(sheet))!.file.content;
    for (const find of ["{", "Seed tray", "\""]) {
      const r = await act("file_replace_text", { id: sheet, find, replace: "" });
      expect([r.ok, r.content], find).toEqual([false, 'Could not edit the file: "Seed tray" is a Sheet, not a note; its own tools change it.']);
    }
    expect((await s.files.open(sheet))!.file.content).toBe(before);
  });

  it("never shows or changes a file kept from the assistant", async () => {
    const kept = { id: await note("# Diary\n\nprivate words\n") };
    const open = { id: await note("# Shopping\n\nprivate words too\n") };
    await keepFromOru(kept.id);
    const access: [string, Record<string, unknown>, (r: Result) => void][] = [
      ["file_list", {}, (r) => { expect(r.context.itemCount).toBe(1); expect(r.content).not.toContain("Diary"); }],
      ["file_list", { search: "diary" }, (r) => expect(r.content).toBe("No files match.")],
      ["file_open", { id: kept.id }, (r) => expect([r.ok, r.content]).toEqual([false, "Could not open the file: no file with that id."])],
      ["file_open", { id: "missing" }, (r) => expect([r.ok, r.content]).toEqual([false, "Could not open the file: no file with that id."])],
      ["file_replace_text", { id: kept.id, find: "private", replace: "public" }, (r) => expect(r.content).toBe("Could not edit the file: no file with that id.")],
      ["file_open", { id: open.id }, (r) => expect(r.ok).toBe(true)],
    ];
    for (const [name, args, check] of access) check(await act(name, args));
    expect((await s.files.open(kept.id))!.file.content).toBe("# Diary\n\nprivate words\n");
  });
});

describe("Files of every kind", () => {
  type Step = [string, Record<string, unknown>, boolean, string | RegExp];
  async function run(steps: Step[]) {
    for (const [name, args, ok, text] of steps) {
      const r = await act(name, args);
      expect([r.ok, r.content], `${name} ${JSON.stringify(args)}`).toEqual([ok, typeof text === "string" ? text : expect.stringMatching(text)]);
    }
  }
  const content = async (id: string) => (await s.files.open(id))!.file.content;
  const made = async (args: Record<string, unknown>) => String((await act("create_file", args)).context.itemId);

  it("makes a titled note or an empty Sheet, renames, pins, rewrites, lists, trashes and restores; refuses what does not fit", async () => {
    const id = await made({ title: "Seed plan", content: "# Sowing\n\nIn spring.\n" });
    const sheet = await made({ title: "Budget", format: "sheet" });
    expect(await s.files.getCatalog(id)).toMatchObject({ title: "Seed plan", format: "markdown", profileId: "human" });
    expect(await s.files.getCatalog(sheet)).toMatchObject({ title: "Budget", format: "sheet", profileId: "human" });
    expect(await content(id)).toBe("# Sowing\n\nIn spring.\n");
    const tag = await s.tags.create({ name: "Garden", profileId: "human" });
    const tagged = String((await s.files.create({ content: "# Moss\n", profileId: "human", tagIds: [tag.id] })).id);
    await run([
      ["create_file", { title: "Plan", format: "drawing" }, true, /^Created the Canvas "Plan" \(id .+\)\.$/],
      ["create_file", { title: "x", format: "sheet", content: "a,b" }, false, "Only a note is made with text; make the Sheet without content."],
      ["create_file", { title: "x", format: "conversation" }, false, /^Invalid arguments for create_file: format: /],
      ["create_file", { content: "no title" }, false, /^Invalid arguments for create_file: /],
      ["update_file", { id }, false, "Nothing to change: give a title or pinned."],
      ["update_file", { id, title: "   " }, false, "Could not rename the file: the title is empty."],
      ["update_file", { id, title: "Sowing plan", pinned: true }, true, 'Renamed "Seed plan" to "Sowing plan" and pinned "Sowing plan".'],
      ["file_update", { id, content: "# Another heading\n\nAll new.\n" }, true, 'Rewrote "Sowing plan".'],
      ["file_update", { id: sheet, content: "x" }, false, 'Could not rewrite the note: "Budget" is a Sheet, not a note.'],
      ["list_notes", {}, true, `2 notes:\n- Sowing plan (id ${id}, pinned, changed ${TEST_NOW})\n- Moss (id ${tagged}, changed ${TEST_NOW})`],
      ["list_notes", { limit: 1 }, true, `2 notes (the first 1 shown):\n- Sowing plan (id ${id}, pinned, changed ${TEST_NOW})`],
      ["list_notes", { tag: "garden" }, true, new RegExp(`^1 note:\n- Moss \\(id ${tagged}, changed [^)]+\\)$`)],
      ["list_notes", { tag: "Stones" }, true, 'There is no tag "Stones", so no notes have it.'],
      ["delete_file", { id: sheet, restore: true }, false, '"Budget" is not in the trash.'],
      ["delete_file", { id: sheet }, true, 'Moved "Budget" to the trash.'],
      ["delete_file", { id: sheet }, false, "Could not delete the file: no file with that id."],
      ["update_file", { id: sheet, title: "Gone" }, false, "Could not change the file: no file with that id."],
    ]);
    // The title the user (or the assistant) gave stays over a new heading.
    expect(await s.files.getCatalog(id)).toMatchObject({ title: "Sowing plan", pinned: true });
    expect(await content(id)).toBe("# Another heading\n\nAll new.\n");
    expect((await s.files.getCatalog(sheet))!.trashedAt).toBeTruthy();
    // The way back, through the same tools.
    await run([
      ["delete_file", { id: sheet, restore: true }, true, 'Took "Budget" back out of the trash.'],
      ["update_file", { id, title: "Seed plan", pinned: false }, true, 'Renamed "Sowing plan" to "Seed plan" and unpinned "Seed plan".'],
      ["file_update", { id, content: "# Sowing\n\nIn spring.\n" }, true, 'Rewrote "Seed plan".'],
    ]);
    expect(await s.files.getCatalog(sheet)).toMatchObject({ trashedAt: null });
    expect(await s.files.getCatalog(id)).toMatchObject({ title: "Seed plan", pinned: false });
    expect(await content(id)).toBe("# Sowing\n\nIn spring.\n");
  });

  it("never lists, renames, rewrites, trashes or restores a File kept from the assistant, nor the system's own", async () => {
    const kept = String((await s.files.create({ content: "# Diary\n\nprivate words\n", profileId: "human" })).id);
    await s.files.save((await s.files.open(kept))!, { oruAccess: false });
    const keptTrashed = String((await s.files.create({ content: "# Old diary\n", profileId: "human" })).id);
    await s.files.save((await s.files.open(keptTrashed))!, { oruAccess: false });
    await s.files.trash(keptTrashed);
    const session = String((await s.files.create({ format: "conversation", title: "Chat", content: "", profileId: "human" })).id);
    await run([
      ["list_notes", {}, true, "No notes match."],
      ["update_file", { id: kept, title: "Open" }, false, "Could not change the file: no file with that id."],
      ["update_file", { id: kept, pinned: true }, false, "Could not change the file: no file with that id."],
      ["file_update", { id: kept, content: "gone" }, false, "Could not rewrite the note: no file with that id."],
      ["delete_file", { id: kept }, false, "Could not delete the file: no file with that id."],
      ["delete_file", { id: keptTrashed, restore: true }, false, "Could not restore the file: no file with that id."],
      ["update_file", { id: session, title: "Renamed" }, false, "Could not change the file: it is kept by the system."],
      ["delete_file", { id: session }, false, "Could not delete the file: it is kept by the system."],
      ["file_update", { id: session, content: "x" }, false, 'Could not rewrite the note: "Chat" is a file, not a note.'],
    ]);
    expect(await s.files.getCatalog(kept)).toMatchObject({ title: "Diary", pinned: false, trashedAt: null });
    expect(await content(kept)).toBe("# Diary\n\nprivate words\n");
    expect((await s.files.getCatalog(keptTrashed))!.trashedAt).toBeTruthy();
    expect(await s.files.getCatalog(session)).toMatchObject({ title: "Chat", trashedAt: null });
  });
});

describe("the web host", () => {
  it("sends one request without following, resolves a redirect's address and cuts long pages", async () => {
    const seen: unknown[] = [];
    const host = oruWebHost(async (url, init) => {
      seen.push([url, init.redirect]);
      return url.endsWith("/start")
        ? new Response(null, { status: 301, headers: { location: "../next?x=1" } })
        : new Response("é".repeat(1_100_000), { headers: { "content-type": "text/plain; charset=utf-8" } });
    });
    expect(await host.fetch({ url: "https://example.org/a/start", method: "GET", redirect: "manual" }))
      .toEqual({ status: 301, location: "https://example.org/next?x=1" });
    const page = await host.fetch({ url: "https://example.org/next?x=1", method: "GET", redirect: "manual" });
    expect([page.status, page.contentType, page.body!.length]).toEqual([200, "text/plain; charset=utf-8", 1_048_576]);
    expect(seen).toEqual([["https://example.org/a/start", "manual"], ["https://example.org/next?x=1", "manual"]]);
  });
});

describe("the web host's reading of a page's encoding", () => {
  const bytes = (...parts: (string | number[])[]) =>
    new Uint8Array(parts.flatMap((p) => (typeof p === "string" ? [...new TextEncoder().encode(p)] : p)));
  // "Café – “naïve”" in Windows-1252: the dash and quotes are bytes that
  // ISO-8859-1 leaves as control characters.
  const cp1252 = [0x43, 0x61, 0x66, 0xe9, 0x20, 0x96, 0x20, 0x93, 0x6e, 0x61, 0xef, 0x76, 0x65, 0x94];
  // "日本語のページ" in Shift_JIS.
  const sjis = [0x93, 0xfa, 0x96, 0x7b, 0x8c, 0xea, 0x82, 0xcc, 0x83, 0x79, 0x81, 0x5b, 0x83, 0x57];
  const html = (meta: string, body: number[]) => bytes(`<!doctype html><html><head>${meta}<title>t</title></head><body><p>`, body, "</p></body></html>");
  it.each([
    ["Windows-1252 named by the Content-Type", "text/html; charset=windows-1252", html("", cp1252), "Café – “naïve”"],
    ["ISO-8859-1 read as browsers read it (Windows-1252)", "text/plain; charset=\"ISO-8859-1\"", bytes(cp1252), "Café – “naïve”"],
    ["Shift_JIS named only by a meta charset", "text/html", html('<meta charset="Shift_JIS">', sjis), "日本語のページ"],
    ["Shift_JIS named by a meta http-equiv", "text/html", html('<meta http-equiv="Content-Type" content="text/html; charset=shift_jis">', sjis), "日本語のページ"],
    ["the header before the page's own meta", "text/html;charset=Shift_JIS", html('<meta charset="windows-1252">', sjis), "日本語のページ"],
    ["an unknown header label gives way to the meta", "text/html; charset=no-such-thing", html('<meta charset="windows-1252">', cp1252), "Café – “naïve”"],
    ["a meta inside a comment counts for nothing", "text/html", html('<!-- <meta charset="shift_jis"> -->', [...new TextEncoder().encode("naïve 🌿")]), "naïve 🌿"],
    ["a byte order mark before everything", "text/html; charset=windows-1252", bytes([0xef, 0xbb, 0xbf], "naïve 🌿"), "naïve 🌿"],
    ["a meta claiming UTF-16 over ASCII bytes is UTF-8", "text/html", html('<meta charset="utf-16">', [...new TextEncoder().encode("café")]), "café"],
    ["an XML declaration", "application/xml", bytes('<?xml version="1.0" encoding="Shift_JIS"?><p>', sjis, "</p>"), "日本語のページ"],
    ["nothing named: UTF-8", "", bytes("naïve 🌿 café"), "naïve 🌿 café"],
  ])("%s", async (_name, contentType, body, expected) => {
    const host = oruWebHost(async () => new Response(body, { headers: contentType ? { "content-type": contentType } : {} }));
    const page = await host.fetch({ url: "https://example.org/p", method: "GET", redirect: "manual" });
    expect(page.body).toContain(expected);
    expect(page.body).not.toContain("\ufffd");
  });

  it("web_fetch gives the model a Windows-1252 page's own words", async () => {
    const web = oruWebHost(async () => new Response(html("", cp1252), { headers: { "content-type": "text/html; charset=windows-1252" } }));
    const action = oru.toolCallToAction({ id: "call", name: "web_fetch", arguments: { url: "https://example.org/p" } })!;
    const r = JSON.parse(await oru.executeActionHosted(action, oruHostServices(s, { web }), TEST_NOW)) as Result;
    expect([r.ok, r.content]).toEqual([true, expect.stringContaining("Café – “naïve”")]);
  });
});

describe("calendar", () => {
  it("creates timed and all-day events, refuses mixed or backwards times, lists, changes and trashes them", async () => {
    const table: [Record<string, unknown>, boolean, RegExp][] = [
      [{ title: "Fern fair", start: "2027-01-12T10:00:00+01:00", end: "2027-01-12T12:00:00+01:00", location: "Kew" }, true,
        /^Created the event Fern fair \(id .+\): 2027-01-12T10:00:00\+01:00 to 2027-01-12T12:00:00\+01:00, at Kew\.$/],
      [{ title: "Holiday", start: "2027-01-14", end: "2027-01-15", allDay: true }, true, /^Created the event Holiday .*, all day\.$/],
      [{ title: "Mixed", start: "2027-01-14", end: "2027-01-15" }, false, /^A timed event takes ISO date-times/],
      [{ title: "Mixed", start: "2027-01-14T10:00:00Z", end: "2027-01-14T11:00:00Z", allDay: true }, false, /^An all-day event takes/],
      [{ title: "Back", start: "2027-01-14T10:00:00Z", end: "2027-01-14T09:00:00Z" }, false, /^The event ends before it starts\.$/],
    ];
    for (const [args, ok, text] of table) {
      const r = await act("create_event", args);
      expect([r.ok, r.content], JSON.stringify(args)).toEqual([ok, expect.stringMatching(text)]);
    }
    const events = await s.planning.events.list({ profileId: "human" });
    expect(events.map((e) => e.title).sort()).toEqual(["Fern fair", "Holiday"]);
    const fair = events.find((e) => e.title === "Fern fair")!;
    const week = await act("query_schedule", { from: "2027-01-11T00:00:00Z", to: "2027-01-18T00:00:00Z", timezone: "Europe/London" });
    expect(week.context.itemCount).toBe(2);
    expect(week.content).toMatch(new RegExp(`^2 events between .*:\\n- Fern fair \\(id ${fair.id}\\)`));
    expect((await act("query_schedule", { from: "2027-02-01T00:00:00Z", to: "2027-02-02T00:00:00Z" })).content).toMatch(/^Nothing is in the calendar/);
    const changes: [Record<string, unknown>, string | RegExp][] = [
      [{ id: fair.id, location: "Wakehurst" }, /^Changed the event: Fern fair .*, at Wakehurst\.$/],
      [{ id: fair.id, end: "2027-01-12T08:00:00+01:00" }, "The event would end before it starts."],
      [{ id: fair.id, start: "2027-01-13" }, "This is a timed event: give ISO date-times."],
      [{ id: "nope", title: "x" }, "Could not change the event: no event with that id."],
    ];
    for (const [args, text] of changes) expect((await act("update_event", args)).content, JSON.stringify(args)).toMatch(text);
    expect((await act("delete_event", { id: fair.id })).content).toBe('Moved the event "Fern fair" to the trash.');
    expect((await act("delete_event", { id: fair.id })).content).toBe("Could not delete the event: no event with that id.");
    expect((await s.planning.events.get(fair.id))).toMatchObject({ archived: true, location: "Wakehurst" });
  });
});

describe("folders, moves and the trash", () => {
  it("creates a folder, moves a note in and out, trashes it; a kept file is not moved or trashed", async () => {
    const folder = await act("folder_create", { name: "Garden" });
    expect(folder.content).toMatch(/^Created the folder "Garden" \(id .+\)\.$/);
    const folderId = String(folder.context.itemId);
    const id = String((await s.files.create({ content: "# Beds\n", profileId: "human" })).id);
    expect((await act("file_move", { id, folderId })).content).toBe(`Moved "Beds" into the folder ${folderId}.`);
    expect((await s.files.getCatalog(id))!.folderId).toBe(folderId);
    expect((await act("file_move", { id, folderId: null })).content).toBe('Moved "Beds" out of its folder.');
    expect((await act("file_delete", { id })).content).toBe('Moved "Beds" to the trash.');
    expect((await s.files.getCatalog(id))!.trashedAt).toBeTruthy();
    expect((await act("file_delete", { id })).content).toBe("Could not delete the file: no file with that id.");
    const kept = String((await s.files.create({ content: "# Diary\n", profileId: "human" })).id);
    await s.files.save((await s.files.open(kept))!, { oruAccess: false });
    expect((await act("file_move", { id: kept, folderId })).content).toBe("Could not move the file: no file with that id.");
    expect((await act("file_delete", { id: kept })).content).toBe("Could not delete the file: no file with that id.");
    expect(await s.files.getCatalog(kept)).toMatchObject({ folderId: null, trashedAt: null });
  });
});

describe("the graph", () => {
  const note = async (content: string) => String((await s.files.create({ content, profileId: "human" })).id);

  it("tags and links notes once, and a query shows both ways only what the assistant may see", async () => {
    const ferns = await note("# Ferns\n\nShade.\n");
    const moss = await note("# Moss\n\nDamp.\n");
    const diary = await note("# Diary\n\nprivate\n");
    const opened = await s.files.open(diary);
    await s.files.save(opened!, { oruAccess: false });
    await s.links.createWithId("by-hand", { sourceType: "note", sourceId: diary, targetType: "note", targetId: ferns, edgeType: "related" });
    const steps: [string, Record<string, unknown>, boolean, string][] = [
      ["graph_tag", { id: ferns, tag: "#garden" }, true, 'Tagged "Ferns" with garden.'],
      ["graph_tag", { id: ferns, tag: "Garden" }, true, '"Ferns" already has the tag Garden.'],
      ["graph_link", { from: moss, to: ferns }, true, 'Linked "Moss" to "Ferns".'],
      ["graph_link", { from: moss, to: ferns }, true, 'Already linked "Moss" to "Ferns".'],
      ["graph_link", { from: moss, to: moss }, false, "Could not link the files: a file is not linked to itself."],
      ["graph_link", { from: moss, to: diary }, false, "Could not link the files: no file with that id."],
      ["graph_tag", { id: diary, tag: "secret" }, false, "Could not tag the file: no file with that id."],
      ["graph_query", { id: diary }, false, "Could not read the links: no file with that id."],
      ["graph_query", { id: ferns }, true, `Links of "Ferns":\nTags: garden\nLinks to: none\nLinked from: Moss (id ${moss})`],
      ["graph_query", { id: moss }, true, `Links of "Moss":\nTags: none\nLinks to: Ferns (id ${ferns})\nLinked from: none`],
    ];
    for (const [name, args, ok, text] of steps) {
      const r = await act(name, args);
      expect([r.ok, r.content], `${name} ${JSON.stringify(args)}`).toEqual([ok, text]);
    }
    const tags = await s.tags.list({ profileId: "human" });
    expect(tags.filter((t) => String(t.name).toLowerCase() === "garden")).toHaveLength(1);
    const links = await s.links.list({ sourceId: moss });
    expect(links.map((l) => [l.targetId, l.edgeType])).toEqual([[ferns, "related"]]);
    expect(await s.links.list({ sourceId: diary, targetType: "tag" })).toEqual([]);
  });
});

