// The file index over a small workspace: links both ways, block references
// with their breadcrumbs, unlinked mentions, edges, and keeping current.
import { describe, expect, it } from "vitest";
import { INDEX_BATCH, WorkspaceIndex } from "./fileIndex";
import { memoryIndexSource } from "./testing/indexSource";
import type { Rec } from "../model/records";

const B = "0f8fad5b-d9cb-469f-a165-70867728950e";
const file = (id: string, title: string, content: string | null, extra: Rec = {}) =>
  ({ catalog: { id, title, derivedTitle: title, format: "markdown", profileId: "human", tagIds: [], updatedAt: "t", ...extra }, content });

function workspace(files: ReturnType<typeof file>[], records: Record<string, Rec[]> = {}) {
  const byId = new Map(files.map((f) => [f.catalog.id, f]));
  const source = memoryIndexSource(byId, records);
  return { index: new WorkspaceIndex(source), byId, reads: source.reads };
}

describe("the file index", () => {
  const notes = [
    file("plan", "Plan", `# Plan\n- step one\n  - detail\n  id:: ${B}\nalias:: Roadmap`),
    file("a", "Alpha", `# Alpha\n- see [[plan]] and [[Plan|the plan]]\n  - nested ((${B}))\n\n\`[[Plan]] in code\``),
    file("b", "Beta", "Talking about the roadmap, and [[Missing]] #idea {{embed [[Alpha]]}}", { tagIds: ["t1"], folderId: "f1" }),
    file("gone", "Gone", "[[Plan]]", { trashedAt: "2026-01-01" }),
    file("far", "Far", null),
  ];

  it("answers back links with block and breadcrumb, not from code or trash", async () => {
    const { index } = workspace(notes);
    await index.load();
    const refs = index.backlinks({ type: "note", id: "plan" });
    expect(refs.map((r) => [r.sourceId, r.kind, r.highlight, r.blockText, r.breadcrumb.join(">")])).toEqual([
      ["a", "wikilink", "[[plan]]", "see [[plan]] and [[Plan|the plan]]", "Alpha"],
      ["a", "wikilink", "[[Plan|the plan]]", "see [[plan]] and [[Plan|the plan]]", "Alpha"],
      ["a", "blockref", `((${B}))`, `nested ((${B}))`, "Alpha>see [[plan]] and [[Plan|the plan]]"],
    ]);
    expect(index.referencesTo(B.toUpperCase()).map((r) => r.sourceId)).toEqual(["a"]);
    expect(index.blockById(B)?.fileId).toBe("plan");
    expect(index.forwardLinks({ type: "note", id: "b" })).toEqual([{ title: "Missing", targetId: null }, { title: "Alpha", targetId: "a" }]);
    expect(index.incomingNotes({ type: "note", id: "plan" }).map((f) => f.id)).toEqual(["a"]);
    expect(index.deferredBodies()).toBe(1);
  });

  it("finds unlinked mentions of the title and aliases", async () => {
    const { index } = workspace(notes);
    await index.load();
    expect(index.unlinkedMentions({ type: "note", id: "plan" }).map((m) => [m.sourceId, m.text])).toEqual([["b", "roadmap"]]);
  });

  it("orders mentions by their note's title, also after a title changes or a note comes", async () => {
    const mentioning = (id: string, title: string) => file(id, title, `about the Plan, ${title}`);
    const { index } = workspace([notes[0], mentioning("z", "Zeta"), mentioning("e", "Éclair"), mentioning("m", "mu")]);
    await index.load();
    const order = () => index.unlinkedMentions({ type: "note", id: "plan" }).map((m) => m.sourceTitle);
    expect(order()).toEqual(["Éclair", "mu", "Zeta"]);
    await index.notifyMutation("note", "z", { catalog: { ...mentioning("z", "Alpha").catalog }, content: "the plan again" });
    await index.notifyMutation("note", "n", { catalog: { ...mentioning("n", "Nu").catalog }, content: "a plan" });
    expect(order()).toEqual(["Alpha", "Éclair", "mu", "Nu"]);
  });

  it("gives graph edges of links, references, tags, folders and link records", async () => {
    const { index } = workspace(notes, {
      tags: [{ id: "t2", name: "Idea", profileId: "human" }],
      folders: [{ id: "f1", parentId: "f0" }],
      links: [{ id: "l", sourceType: "note", sourceId: "plan", targetType: "task", targetId: "k1" }],
    });
    await index.load();
    expect(index.edges().map((e) => `${e.source} ${e.edgeType} ${e.target}`).sort()).toEqual([
      "folder:f1 folder folder:f0", "note:a liveref note:plan", "note:a wikilink note:plan", "note:b folder folder:f1",
      "note:b tag tag:t1", "note:b tag tag:t2", "note:b wikilink note:a", "note:plan task-link task:k1",
    ].sort());
  });

  it("keeps current through notifyMutation and a reload reads only what changed", async () => {
    const w = workspace(notes);
    await w.index.load();
    const readsAfterLoad = w.reads();
    await w.index.notifyMutation("note", "b", { catalog: { ...notes[2].catalog, updatedAt: "t2" }, content: "now [[Plan]]" });
    expect(w.index.backlinks({ type: "note", id: "plan" }).map((r) => r.sourceId)).toEqual(["a", "a", "a", "b"]);
    // Renaming the target moves its back links with the title.
    w.byId.set("plan", file("plan", "Renamed", "# Renamed"));
    w.byId.get("plan")!.catalog.updatedAt = "t3";
    await w.index.reload();
    expect(w.reads() - readsAfterLoad).toBe(2);
    expect(w.index.findByTitle("plan", "human")).toEqual([]);
    expect(w.index.backlinks({ type: "note", id: "plan" }).map((r) => r.kind)).toEqual([]);
  });

  describe("loading in batches", () => {
    const many = () => Array.from({ length: 2 * INDEX_BATCH + 5 }, (_, i) =>
      file(`n${String(i).padStart(4, "0")}`, `Note ${i}`, i % 7 === 0 ? "links [[Target]]" : `text ${i}`));
    const target = file("target", "Target", "# Target");

    it("reads every File, and a change told while it loads is not overwritten by an older read", async () => {
      const files = [...many(), target];
      const source = memoryIndexSource(new Map(files.map((f) => [String(f.catalog.id), f])));
      const late = files[2 * INDEX_BATCH + 1].catalog;
      let calls = 0;
      const index: WorkspaceIndex = new WorkspaceIndex({
        ...source,
        async page(after, size, wanted) {
          const answer = await source.page(after, size, wanted);
          // The last page is read before a save of one of its Files is told.
          if (++calls === 3) await index.notifyMutation("note", String(late.id), { catalog: { ...late, updatedAt: "t9" }, content: "now [[Target]]" });
          return answer;
        },
      });
      await index.load();
      expect(index.state).toBe("ready");
      expect([...index.notes()]).toHaveLength(files.length);
      const from = new Set(index.backlinks({ type: "note", id: "target" }).map((r) => r.sourceId));
      expect(from.has(String(late.id))).toBe(true);
      expect(from.size).toBe(files.filter((f) => f.content?.includes("[[Target]]")).length + 1);
    });

    it("fails as a whole when a read fails, and a later load reads again from the start", async () => {
      const files = [...many(), target];
      const source = memoryIndexSource(new Map(files.map((f) => [String(f.catalog.id), f])));
      let calls = 0;
      const index = new WorkspaceIndex({
        ...source,
        async page(after, size, wanted) {
          if (++calls === 2) throw new Error("v2_backend_busy");
          return source.page(after, size, wanted);
        },
      });
      await expect(index.load()).rejects.toThrow("v2_backend_busy");
      expect(index.state).toBe("failed");
      await index.load();
      expect(index.state).toBe("ready");
      expect([...index.notes()]).toHaveLength(files.length);
    });
  });
});
