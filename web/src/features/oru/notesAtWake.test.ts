// What Oru reads from the workspace's Files over the real store engine: the
// runtime files seeded once (a deleted one brought back), the notes given at
// wake and what of them the prompt takes, and the Files a message can take
// along (found by title, read, cut at the limit, kept from Oru when hidden).
import { describe, expect, test } from "vitest";
import { testWorkspace } from "../../core/workspace/testing/workspace";
import { oruSlice } from "../../core/data/oru";
import { ORU_NOTES_ID, SYSTEM_PROMPT_ID, WAKE_GUIDANCE_ID } from "../../core/data/oru/runtimeFiles";
import { load as loadOru } from "@ferngrove/oru-wasm";
import { GIVEN_LEAD, givenNotesSection, readRuntimeText, wakeContext } from "./notesAtWake";
import { ATTACHMENT_TEXTS, ATTACHMENT_TEXT_LIMIT, fileAttachments } from "./attachments";

const oru = await loadOru();

const open = () => testWorkspace().open({ slices: [oruSlice] });
// Kept from Oru: the flag the store takes on a File, which the page's create type does not name.
const HIDDEN = { oruAccess: false } as object;

describe("the runtime files", () => {
  test("are seeded once with the system prompt given, and a deleted one comes back", async () => {
    const { s, store } = await open();
    expect(await s.oru.runtimeFiles.seed("You are Oru.")).toBe(3);
    expect(await s.oru.runtimeFiles.seed("Another prompt")).toBe(0);
    expect(await readRuntimeText(s.files, SYSTEM_PROMPT_ID)).toBe("You are Oru.");
    const profiles = await store.transaction((tx) => tx.getMany("files", [SYSTEM_PROMPT_ID, ORU_NOTES_ID, WAKE_GUIDANCE_ID]));
    expect(profiles.map((f) => f.profileId)).toEqual(["oru", "oru", "ferngrove"]);
    await store.transaction(async (tx) => {
      const f = await tx.get("files", ORU_NOTES_ID);
      await tx.put("files", { ...f, deleted: true, deletedAt: "2027-01-01T00:00:00.000Z" });
    });
    expect(await s.oru.runtimeFiles.seed("You are Oru.")).toBe(1);
    expect(await readRuntimeText(s.files, ORU_NOTES_ID)).toMatch(/^# Notes/);
  // The first test here loads the store engine: at a load of 50 that passed 5 s.
  }, 30_000);
});

describe("notes given at wake", () => {
  test("go into the prompt while they are the user's Markdown notes Oru may read", async () => {
    const { s } = await open();
    const a = await s.files.create({ title: "Garden", content: "Beans by the fence." });
    const hidden = await s.files.create({ title: "Diary", content: "Private.", ...HIDDEN });
    const trashed = await s.files.create({ title: "Old", content: "Gone." });
    await s.files.trash(String(trashed.id));
    const rt = s.oru.runtimeFiles;
    for (const f of [a, hidden, trashed]) await rt.setGiven(String(f.id), true);
    expect(await rt.given()).toEqual([a.id, hidden.id, trashed.id]);
    expect(await givenNotesSection(s.files, await rt.given())).toBe(`${GIVEN_LEAD}\n\n## Garden\nBeans by the fence.`);
    await rt.setGiven(String(a.id), false);
    expect(await givenNotesSection(s.files, await rt.given())).toBeNull();
  });
});

describe("Files given with a message", () => {
  test("are found by every word of their title, Oru's hidden ones never, and read into the part", async () => {
    const { s } = await open();
    const plan = await s.files.create({ title: "Garden plan", content: "Beans 🌿" });
    await s.files.create({ title: "Garden diary", content: "Private.", ...HIDDEN });
    const long = await s.files.create({ title: "Long garden log", content: `${"a".repeat(ATTACHMENT_TEXT_LIMIT - 1)}🌿 and more` });
    const files = fileAttachments(s.files);
    expect((await files.find("garden")).map((f) => f.title).sort()).toEqual(["Garden plan", "Long garden log"]);
    expect((await files.find("PLAN gar")).map((f) => f.fileId)).toEqual([plan.id]);
    expect(await files.prepare({ fileId: String(plan.id), title: "Garden plan" })).toEqual({ type: "attachment", fileId: plan.id, title: "Garden plan", text: "Beans 🌿" });
    // Cut before the limit, never inside the emoji's surrogate pair.
    const cut = await files.prepare({ fileId: String(long.id), title: "Long garden log" });
    expect(cut.text).toBe(`${"a".repeat(ATTACHMENT_TEXT_LIMIT - 1)}\n${ATTACHMENT_TEXTS.cut(ATTACHMENT_TEXT_LIMIT - 1, ATTACHMENT_TEXT_LIMIT + 10)}`);
    await s.files.trash(String(plan.id));
    await expect(files.prepare({ fileId: String(plan.id), title: "Garden plan" })).rejects.toThrow(ATTACHMENT_TEXTS.unreadable("Garden plan"));
  });
});

describe("a Fern's wake", () => {
  test("reads the app's wake guidance and the Fern's notes into the prompt's wake section", async () => {
    const { s } = await open();
    await s.oru.runtimeFiles.seed("You are Oru.");
    const guidance = await readRuntimeText(s.files, WAKE_GUIDANCE_ID);
    expect(guidance).toBeTruthy();
    const woke = await wakeContext(oru, s.files, "2027-01-10T07:30:00.000Z", "  Water the ferns on Mondays. ");
    expect(woke).toEqual({ wake: true, notesToSelf: "Water the ferns on Mondays.", wakeGuidance: guidance!.trim() });
    const prompt = oru.buildSystemPrompt({ fern: { name: "Ivy", role: "Plants" }, ...woke });
    expect(prompt).toContain("You woke on your schedule");
    expect(prompt).toContain(`What the user asked you to do when you wake:\n${guidance!.trim().split("\n")[0]}`);
    expect(prompt).toContain("Water the ferns on Mondays.");
    // A guidance File that is gone leaves the wake without it.
    const bare = await wakeContext(oru, { open: async () => null }, "2027-01-10T07:30:00.000Z", null);
    expect(bare).toEqual({ wake: true, notesToSelf: null, wakeGuidance: null });
  });
});
