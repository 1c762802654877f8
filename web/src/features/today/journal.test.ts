// The day's page over a files service of records in memory: one page per
// profile and day (the same identifier on every device), creation from a
// bundled template, the draft flushed before actions that need it, and a
// page that moved away keeping its draft.
import { describe, expect, it } from "vitest";
import { createFile, dailyFileId, type FileServiceDeps } from "../../core/store/files";
import type { OpenedFile, Rec } from "../../core/model/records";
import { JournalSession, resetJournalLog, type JournalHost, type JournalState } from "./journalSession";
import { BUILTIN_TEMPLATES } from "./templates";
import { JOURNAL_TEXT } from "./journal";
import { withReads } from "../../core/store/testing/withReads";

// Files as the engine keeps them, reduced to what these rules read.
function memoryFiles(seed: Rec[] = []) {
  const records = new Map<string, Rec>(seed.map((r) => [String(r.id), r]));
  const bodies = new Map<string, string>();
  let n = 0;
  const deps: FileServiceDeps = {
    newId: () => `id-${++n}`,
    now: () => "2025-03-10T08:00:00.000Z",
    store: {
      transaction: (work) => work(withReads({
        all: async () => [...records.values()].map((r) => ({ ...r })),
        get: async (_c, id) => records.get(id),
        put: async (_c, r) => void records.set(String(r.id), r),
        readPayload: async (ref) => bodies.get(ref.id),
        writePayload: async (ref, text) => void bodies.set(ref.id, text),
      })),
    },
    files: {
      query: (all: Rec[], q: Rec) => all.filter((f) => !f.trashedAt && (!q.profileId || f.profileId === q.profileId)),
      create: (input: Rec, id: string, now: string) => ({ catalog: { ...input, id, createdAt: now, updatedAt: now, trashedAt: null }, payloads: [] }),
      update: (stored: Rec, patch: Rec, now: string) => ({ catalog: { ...stored, ...patch, updatedAt: now }, payloads: [] }),
    } as never,
  };
  const service = {
    saves: 0,
    failSaves: false,
    async getDaily(profileId: string, day: string) {
      return [...records.values()].find((f) => !f.trashedAt && f.profileId === profileId && f.dailyDate === day) ?? null;
    },
    async getCatalog(id: string) { return records.get(id) ?? null; },
    async open(id: string): Promise<OpenedFile | null> {
      const r = records.get(id);
      return r ? { catalog: r, file: { titleLocked: false, ...r, content: String(r.content ?? "") } as never } : null;
    },
    async save(opened: OpenedFile, changes: Rec): Promise<OpenedFile> {
      if (service.failSaves) throw new Error("disk full");
      service.saves++;
      const next = { ...records.get(opened.file.id)!, ...changes };
      records.set(opened.file.id, next);
      return { catalog: next, file: { ...opened.file, ...next } as never };
    },
    async create(input: Rec) {
      return createFile(deps, input);
    },
  };
  return { records, deps, service };
}

function session(files: ReturnType<typeof memoryFiles>["service"], day = "2025-03-03", extra: Partial<JournalHost> = {}) {
  let text = "";
  const states: JournalState[] = [];
  const notices: (string | null)[] = [];
  const timers: (() => void)[] = [];
  const s = new JournalSession({
    files, profileId: "human", day, now: () => new Date(2025, 2, 10, 9, 15),
    personalTagId: async () => "tag-system-personal",
    shown: () => ({ profileId: "human", day }),
    changed: (st) => { states.push(st); if (st.kind === "ready") text = st.opened.file.content; },
    notice: (t) => notices.push(t),
    text: () => text,
    replaceText: (t) => (text = t),
    schedule: (run) => timers.push(run),
    cancel: () => undefined,
    ...extra,
  });
  return { s, states, notices, type: (t: string) => { text = t; s.edited(); }, get text() { return text; } };
}

describe("the day's page", () => {
  it("has one identifier per profile and day, the next numbered one when a trashed page holds it", () => {
    const taken = new Set(["daily-human-2025-03-03", "daily-human-2025-03-03-2"]);
    expect(dailyFileId("human", "2025-03-04", (id) => taken.has(id))).toBe("daily-human-2025-03-04");
    expect(dailyFileId("human", "2025-03-03", (id) => taken.has(id))).toBe("daily-human-2025-03-03-3");
  });

  it("two devices making the day's page offline make the same record", async () => {
    const a = memoryFiles();
    const b = memoryFiles();
    const pa = await a.service.create({ content: "from A", profileId: "human", dailyDate: "2025-03-03" });
    const pb = await b.service.create({ content: "from B", profileId: "human", dailyDate: "2025-03-03" });
    expect(pa.id).toBe(pb.id);
    // On one device, asking again answers the page there is.
    expect((await a.service.create({ content: "again", profileId: "human", dailyDate: "2025-03-03" })).id).toBe(pa.id);
    expect(a.records.size).toBe(1);
  });

  it("Stoic Journal creates a page headed with the long date, tagged personal, its title left to its heading", async () => {
    const m = memoryFiles();
    const j = session(m.service);
    await j.s.load();
    expect(j.states.at(-1)).toEqual({ kind: "missing" });
    await j.s.create(BUILTIN_TEMPLATES.find((t) => t.title === "Stoic Journal")!, { read: async () => null });
    const ready = j.states.at(-1) as Extract<JournalState, { kind: "ready" }>;
    expect(ready.kind).toBe("ready");
    expect(ready.opened.file.content.split("\n")[0]).toBe("# Monday, March 3, 2025");
    expect(ready.opened.file).toMatchObject({
      id: "daily-human-2025-03-03", dailyDate: "2025-03-03", tagIds: ["tag-system-personal"],
    });
    // No title of its own: the store titles the page by its heading.
    expect([ready.opened.file.title, ready.opened.file.titleLocked]).toEqual(["", false]);
  });

  it("a vanished File template fails with its text", async () => {
    const j = session(memoryFiles().service);
    await j.s.load();
    await expect(j.s.create({ id: "file:x", title: "Mine", description: "", icon: "", source: "file", builtin: false }, { read: async () => null }))
      .rejects.toThrow(JOURNAL_TEXT.templateGone);
  });

  it("flushes the draft before an action, and fails while a save error remains", async () => {
    const m = memoryFiles([{ id: "p", profileId: "human", dailyDate: "2025-03-03", format: "markdown", content: "# Day\n", title: "" }]);
    const logged: Rec[] = [];
    resetJournalLog();
    const j = session(m.service, "2025-03-03", { logActivity: async (_t, d) => void logged.push(d) });
    await j.s.load();
    j.type("# Day\nwrote three words");
    await j.s.flush();
    expect(m.records.get("p")!.content).toBe("# Day\nwrote three words");
    expect(m.records.get("p")!.title).toBe("");
    expect(logged).toEqual([{ noteId: "p", wordCount: 5 }]);
    m.service.failSaves = true;
    j.type("# Day\nmore");
    await expect(j.s.flush()).rejects.toThrow(JOURNAL_TEXT.notSaved);
    expect(m.records.get("p")!.content).toBe("# Day\nwrote three words");
  });

  it("a page trashed meanwhile keeps the draft and says so", async () => {
    const m = memoryFiles([{ id: "p", profileId: "human", dailyDate: "2025-03-03", format: "markdown", content: "x", title: "" }]);
    const j = session(m.service);
    await j.s.load();
    m.records.set("p", { ...m.records.get("p")!, trashedAt: "2025-03-03T10:00:00Z" });
    j.type("draft");
    await expect(j.s.flush()).rejects.toThrow(JOURNAL_TEXT.notSaved);
    expect(j.notices).toContain(JOURNAL_TEXT.moved);
    expect(j.text).toBe("draft");
    expect(m.records.get("p")!.content).toBe("x");
  });

  it("refuses a page of another profile or format, and any step after the day changed", async () => {
    const m = memoryFiles([{ id: "p", profileId: "human", dailyDate: "2025-03-03", format: "sheet", content: "" }]);
    const j = session(m.service);
    await j.s.load();
    expect(j.states.at(-1)).toEqual({ kind: "error", message: JOURNAL_TEXT.notAvailable });
    let day = "2025-03-03";
    const moved = session(memoryFiles().service, "2025-03-03", { shown: () => ({ profileId: "human", day }) });
    day = "2025-03-04";
    await expect(moved.s.load()).rejects.toThrow(JOURNAL_TEXT.selectionChanged);
  });
});
