import { describe, expect, it } from "vitest";
import { createPlacement } from "../../core/workspace/placement";
import type { Rec } from "../../core/model/records";
import { appendJournal, EVENT_BATCH, failureText, newCommitState, NO_ATTACHMENTS, runCommit, skipFailed, type DailyPage, type EventImport, type ImportTargets } from "./commit";
import { calendarPreview, notesPreview, tasksPreview } from "./preview";
import { importCalendarICS } from "./readers/ics";
import { importTasksCSV } from "./readers/csv";
import { importLogseqGraph } from "./readers/logseq";
import { importMarkdownFiles } from "./readers/markdown";
import { textFile } from "./readers/types";

// A workspace in memory behind the import's targets.
function memory(options: {
  failTitle?: string; days?: Record<string, { format: string; content: string; tagIds: string[] }>; media?: boolean;
} = {}) {
  const notes: Rec[] = [];
  const attached: { id: string; mediaType: string; text: string }[] = [];
  const tasks: Rec[] = [];
  const folders: Rec[] = [{ id: "folder-system-templates", name: "dir", parentId: null }];
  const tags: Rec[] = [{ id: "t-home", name: "Home" }];
  const days = { ...(options.days ?? {}) };
  const batches: EventImport[][] = [];
  let n = 0;
  let failing = options.failTitle;
  const targets: ImportTargets = {
    placement: createPlacement({
      profileId: "human",
      folders: {
        list: async () => folders,
        create: async (f) => { const made = { id: `f${++n}`, ...f }; folders.push(made); return made; },
      },
      tags: {
        list: async () => tags,
        create: async (t) => { const made = { id: `t${++n}`, ...t }; tags.push(made); return made; },
      },
    }),
    async createNote(input) {
      if (input.title === failing) throw new Error("disk said no");
      notes.push(input);
      if (input.dailyDate) days[input.dailyDate] = { format: "markdown", content: input.content, tagIds: input.tagIds };
    },
    async daily(day): Promise<DailyPage | null> {
      const d = days[day];
      return d ? { ...d, save: async (c) => { days[day] = { ...d, ...c }; } } : null;
    },
    async createTask(input) { tasks.push(input); },
    async importEvents(batch) {
      if (batch.some((e) => e.title === failing)) throw new Error("disk said no");
      batches.push(batch);
      return { created: batch.length, updated: 0, unchanged: 0, skipped: [] };
    },
    ...(options.media ? {
      async attachMedia(media, bytes) { attached.push({ id: media.id, mediaType: media.mediaType, text: new TextDecoder().decode(bytes) }); },
    } satisfies Partial<ImportTargets> : {}),
  };
  return { targets, notes, tasks, folders, tags, days, attached, batches, heal: () => { failing = undefined; } };
}

describe("committing an import", () => {
  it("places notes in folders made once and tags found ignoring case, titles locked", async () => {
    const m = memory();
    const read = await importMarkdownFiles([
      textFile("top/dir/a.md", "# A\nabout #home"), textFile("top/dir/b.md", "# B\n #new"), textFile("top/c.md", "# C"),
    ]);
    const state = await runCommit(notesPreview(read, { recreateFolders: true }), m.targets, newCommitState(), () => {});
    expect(state.finished).toBe(true);
    expect(m.folders.filter((f) => !String(f.id).startsWith("folder-system"))).toEqual([{ id: "f1", name: "dir", parentId: null, profileId: "human" }]);
    expect(m.notes.map((x) => [x.title, x.folderId, x.tagIds, x.titleLocked])).toEqual([
      ["A", "f1", ["t-home"], true], ["B", "f1", ["t2"], true], ["C", null, [], true],
    ]);
  });

  it("stops at a failing item and a retry starts again at it", async () => {
    const m = memory({ failTitle: "B" });
    const preview = notesPreview(await importMarkdownFiles(["A", "B", "C"].map((t) => textFile(`${t}.md`, `# ${t}`))), { recreateFolders: false });
    const progress: number[] = [];
    const state = await runCommit(preview, m.targets, newCommitState(), (d) => progress.push(d));
    expect(state.failure).toEqual({ index: 1, message: "disk said no" });
    expect(progress).toEqual([1]);
    m.heal();
    await runCommit(preview, m.targets, state, (d) => progress.push(d));
    expect(m.notes.map((x) => x.title)).toEqual(["A", "B", "C"]);
    expect(progress).toEqual([1, 2, 3]);
  });

  it("a failed item can be left out with its reason, the rest still written", async () => {
    const m = memory({ failTitle: "B" });
    const preview = notesPreview(await importMarkdownFiles(["A", "B", "C"].map((t) => textFile(`${t}.md`, `# ${t}`))), { recreateFolders: false });
    const state = await runCommit(preview, m.targets, newCommitState(), () => {});
    skipFailed(preview, state);
    await runCommit(preview, m.targets, state, () => {});
    expect(state.finished).toBe(true);
    expect(m.notes.map((x) => x.title)).toEqual(["A", "C"]);
    expect(state.skippedItems).toEqual([{ title: "B", reason: "disk said no" }]);
  });

  it("a store refusal reads by its explanation, never its code", () => {
    for (const [raw, text] of [
      ["v2_task_title_too_long: at most 1000 bytes", "The workspace refused this item: at most 1000 bytes."],
      ["v2_payload_too_large", "The workspace refused this item."],
      ["v2_planning_event_meetingUrl_invalid: an http(s) address", "The workspace refused this item: an http(s) address."],
      ["disk said no", "disk said no"],
    ]) expect(failureText(new Error(raw))).toBe(text);
  });

  it("appends a journal to its day after a rule, keeps the day's tags, and never twice", async () => {
    const m = memory({ days: {
      "2024-03-07": { format: "markdown", content: "Morning notes\n\n", tagIds: ["t-home"] },
      "2024-03-08": { format: "sheet", content: "", tagIds: [] },
    } });
    const graph = [
      textFile("g/journals/2024_03_07.md", "- met #Work people"), textFile("g/journals/2024_03_08.md", "- x"),
      textFile("g/journals/2024_03_09.md", "- fresh"),
    ];
    const preview = notesPreview(await importLogseqGraph(graph), { recreateFolders: true });
    const first = await runCommit(preview, m.targets, newCommitState(), () => {});
    expect(m.days["2024-03-07"].content).toBe("Morning notes\n\n---\n\n- met #Work people");
    expect(m.days["2024-03-07"].tagIds).toEqual(["t-home", "t1"]);
    expect(first.journals).toEqual({ created: 1, merged: 1, skipped: [{ day: "2024-03-08", reason: "the existing daily note is a sheet File, not Markdown" }] });
    const again = await runCommit(notesPreview(await importLogseqGraph(graph), { recreateFolders: true }), m.targets, newCommitState(), () => {});
    expect(m.days["2024-03-07"].content).toBe("Morning notes\n\n---\n\n- met #Work people");
    expect(again.journals.merged).toBe(0);
    expect(again.journals.skipped.map((s) => s.day)).toEqual(["2024-03-07", "2024-03-08", "2024-03-09"]);
    expect(appendJournal("  \n", "x")).toBe("x");
  });

  it("a note with media fails clearly where attachments have no store", async () => {
    const m = memory();
    const preview = notesPreview(await importLogseqGraph([
      textFile("g/pages/p.md", "- ![a](../assets/a.png)"), textFile("g/assets/a.png", "x"),
    ]), { recreateFolders: true });
    const state = await runCommit(preview, m.targets, newCommitState(), () => {});
    expect(state.failure?.message).toBe(NO_ATTACHMENTS);
  });

  it("attaches each medium once before the first note that links it, also across a retry", async () => {
    const m = memory({ media: true, failTitle: "b" });
    let n = 0;
    const preview = notesPreview(await importLogseqGraph([
      textFile("g/pages/a.md", "- ![x](../assets/x.png) and ![y](assets/y.gif)"), textFile("g/pages/b.md", "- ![x again](assets/x.png)"),
      textFile("g/assets/x.png", "xx"), textFile("g/assets/y.gif", "yy"),
    ], () => `m${++n}`), { recreateFolders: true });
    const first = await runCommit(preview, m.targets, newCommitState(), () => {});
    expect(first.failure?.index).toBe(1);
    m.heal();
    await runCommit(preview, m.targets, first, () => {});
    expect(m.attached).toEqual([{ id: "m1", mediaType: "image/png", text: "xx" }, { id: "m2", mediaType: "image/gif", text: "yy" }]);
    expect(m.notes.map((x) => x.content)).toEqual(["- ![x](fg-local://m1) and ![y](fg-local://m2)", "- ![x again](fg-local://m1)"]);
  });

  it("tasks keep their completed flag and ISO due date, with their tags", async () => {
    const m = memory();
    const preview = tasksPreview(importTasksCSV("title,due,tags,done\nPay,2024-05-01,home,yes\n"));
    await runCommit(preview, m.targets, newCommitState(), () => {});
    expect(m.tasks).toEqual([{ title: "Pay", priority: 2, completed: true, dueDate: new Date(2024, 4, 1).toISOString(), tagIds: ["t-home"] }]);
  });

  it("writes a calendar in batches, its tags placed, and a retry starts at the failed batch", async () => {
    const m = memory({ failTitle: `Event ${EVENT_BATCH + 1}` });
    const vevents = Array.from({ length: EVENT_BATCH + 2 }, (_, i) => [
      "BEGIN:VEVENT", `UID:e${i}`, `SUMMARY:Event ${i}`, "DTSTART:20250106T070000Z", "DTEND:20250106T080000Z",
      ...(i === 0 ? ["CATEGORIES:Home"] : []), "END:VEVENT"]).flat();
    const preview = calendarPreview(importCalendarICS(["BEGIN:VCALENDAR", "VERSION:2.0", ...vevents, "END:VCALENDAR"].join("\r\n")));
    const progress: number[] = [];
    const state = await runCommit(preview, m.targets, newCommitState(), (d) => progress.push(d));
    expect(state.failure).toEqual({ index: EVENT_BATCH, message: "disk said no" });
    m.heal();
    await runCommit(preview, m.targets, state, (d) => progress.push(d));
    expect(progress).toEqual([EVENT_BATCH, EVENT_BATCH + 2]);
    expect(m.batches.map((b) => b.length)).toEqual([EVENT_BATCH, 2]);
    expect(m.batches[0][0]).toMatchObject({ uid: "e0", title: "Event 0", tagIds: ["t-home"] });
    expect(state.events.created).toBe(EVENT_BATCH + 2);
  });
});
