// Ferns over the real store engine and workspace services: what making one
// writes, a failure at every step leaving nothing behind (and the root
// folder kept when it was there before or holds other Ferns), the name and
// folder checks, renaming that moves the folder, and the list's order.
import { beforeEach, describe, expect, test } from "vitest";
import { testWorkspace } from "../../workspace/testing/workspace";
import type { WorkspaceServices } from "../../workspace/services";
import type { RecordStore } from "../../store/records";
import { live } from "../../model/records";
import { conversationStore, loadOruRecords, type ConversationStore, type OruRecordsAdapter } from "./records";
import { FERN_TEXTS, fernService, rootFolderId, type FernDeps } from "./ferns";

const workspace = testWorkspace();
let s: WorkspaceServices;
let store: RecordStore;
let engine: OruRecordsAdapter;
let conversations: ConversationStore;
let clock = 0;

beforeEach(async () => {
  ({ s, store } = await workspace.open());
  engine = await loadOruRecords();
  let n = 0;
  const now = () => new Date(Date.UTC(2027, 0, 10) + ++clock * 1000).toISOString();
  conversations = conversationStore({ store, engine, deviceId: "dev", newId: () => `conv${++n}`, now });
});

let ids = 0;
const ferns = (over: Partial<FernDeps> = {}) => fernService({
  store, engine, conversations, folders: s.folders, files: s.files,
  newId: () => `fern${++ids}`, now: () => new Date(Date.UTC(2027, 0, 11) + ++clock * 1000).toISOString(), ...over,
});

const liveFolders = async () => (await store.transaction((tx) => tx.all("folders"))).filter(live).map((f) => String(f.name)).sort();
const liveNotes = async () => (await store.transaction((tx) => tx.all("files"))).filter((f) => live(f) && f.title === "Notes to self").length;
const leftOver = async () => ({ folders: await liveFolders(), notes: await liveNotes(), conversations: (await conversations.list()).length,
  ferns: (await store.transaction((tx) => tx.all("ferns"))).filter(live).length });

describe("making a Fern", () => {
  test("writes its conversation, folder under Ferns, notes and record", async () => {
    const f = await ferns().create({ name: "  Ivy ", color: "teal", role: "Plans my week" });
    expect(f).toMatchObject({ name: "Ivy", color: "teal", role: "Plans my week", paused: false, pinned: false });
    const folder = await s.folders.get(f.folderId);
    expect(folder).toMatchObject({ name: "Ivy", parentId: rootFolderId("human") });
    expect(await s.folders.get(rootFolderId("human"))).toMatchObject({ name: "Ferns", parentId: null });
    const notes = await s.files.open(f.notesFileId);
    expect(notes?.file.content).toBe("# Notes to self\n\nWhat Ivy has learned about how to work for you.");
    expect((await conversations.get(f.conversationId))?.title).toBe("Ivy");
  });

  type Step = "conversation" | "root" | "folder" | "notes" | "record";
  const failing = (step: Step): Partial<FernDeps> => {
    const boom = () => { throw new Error(`${step} failed`); };
    return {
      conversations: { ...conversations, create: step === "conversation" ? boom : conversations.create },
      folders: { ...s.folders, create: (input) => ((input.id ? step === "root" : step === "folder") ? boom() : s.folders.create(input)) },
      files: { ...s.files, create: step === "notes" ? boom : s.files.create },
      store: step !== "record" ? store : {
        transaction: (work) => store.transaction((tx) => work({ ...tx, put: (c, r) => (c === "ferns" ? boom() : tx.put(c, r)) })),
      },
    };
  };

  test.each<Step>(["conversation", "root", "folder", "notes", "record"])("a failure at %s leaves nothing behind", async (step) => {
    await expect(ferns(failing(step)).create({ name: "Moss" })).rejects.toThrow(`${step} failed`);
    expect(await leftOver()).toEqual({ folders: [], notes: 0, conversations: 0, ferns: 0 });
  });

  test.each<Step>(["folder", "notes", "record"])("a failure at %s keeps the root that holds another Fern", async (step) => {
    await ferns().create({ name: "Ivy" });
    await expect(ferns(failing(step)).create({ name: "Moss" })).rejects.toThrow(`${step} failed`);
    expect(await leftOver()).toEqual({ folders: ["Ferns", "Ivy"], notes: 1, conversations: 1, ferns: 1 });
  });

  test("names and folders that are taken, and bad input", async () => {
    const svc = ferns();
    await svc.create({ name: "Ivy" });
    await s.folders.create({ name: "moss", parentId: rootFolderId("human") });
    const cases: [Record<string, string>, string][] = [
      [{ name: "IVY" }, FERN_TEXTS.nameTaken],
      [{ name: "Moss" }, FERN_TEXTS.folderTaken],
      [{ name: " " }, "Give your Fern a name."],
      [{ name: "a/b" }, "Names can’t contain slashes or line breaks."],
      [{ name: "x".repeat(41) }, "Keep the name under 40 characters."],
      [{ name: "Fen", role: "r".repeat(2001) }, FERN_TEXTS.roleTooLong],
    ];
    for (const [input, text] of cases) await expect(svc.create(input as { name: string }), JSON.stringify(input).slice(0, 40)).rejects.toThrow(text);
    // Accents make another name.
    expect((await svc.create({ name: "Ívy" })).name).toBe("Ívy");
    expect(await leftOver()).toMatchObject({ ferns: 2, conversations: 2 });
  });
});

describe("a Fern made", () => {
  test("renamed, its folder follows; a clash is refused before anything is written", async () => {
    const svc = ferns();
    const ivy = await svc.create({ name: "Ivy" });
    const moss = await svc.create({ name: "Moss" });
    const renamed = await svc.update(ivy.id, { name: "Fennel" });
    expect(renamed.name).toBe("Fennel");
    expect((await s.folders.get(ivy.folderId))?.name).toBe("Fennel");
    await expect(svc.update(moss.id, { name: "fennel" })).rejects.toThrow(FERN_TEXTS.nameTaken);
    await s.folders.create({ name: "Sorrel", parentId: rootFolderId("human") });
    await expect(svc.update(moss.id, { name: "SORREL" })).rejects.toThrow(FERN_TEXTS.folderTaken);
    expect((await svc.get(moss.id))?.name).toBe("Moss");
    expect((await s.folders.get(moss.folderId))?.name).toBe("Moss");
  });

  test("listed pinned first, then by creation; hidden only when asked; removed leaves its folder", async () => {
    const svc = ferns();
    const a = await svc.create({ name: "A" });
    const b = await svc.create({ name: "B" });
    const c = await svc.create({ name: "C" });
    await svc.update(c.id, { pinned: true });
    await svc.update(a.id, { hidden: true });
    expect((await svc.list()).map((f) => f.name)).toEqual(["C", "B"]);
    expect((await svc.list({ hidden: true })).map((f) => f.name)).toEqual(["C", "A", "B"]);
    expect(await svc.hiddenCount()).toBe(1);
    await svc.remove(b.id);
    expect((await svc.list()).map((f) => f.name)).toEqual(["C"]);
    expect(await s.folders.get(b.folderId)).toMatchObject({ name: "B" });
    expect(await svc.identityFor(c.conversationId)).toMatchObject({ name: "C", folderId: c.folderId });
  });
});
