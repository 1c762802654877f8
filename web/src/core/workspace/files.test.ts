// The files service over the real record store engine and a store in
// memory: what an editor's saves leave as the note's titles.
import { describe, expect, it } from "vitest";
import { testWorkspace } from "./testing/workspace";
import { TAG_PALETTE, isInlineTagLink } from "./tags";
import type { PayloadRef, RecordStore } from "../store/records";
import { keptTexts } from "../store/files";
import type { Rec } from "../model/records";

const workspace = testWorkspace();

describe("saving a note's text", () => {
  it("titles a created note as its first save would, and shows the titles its saves store", async () => {
    const { s } = await workspace.open();
    // [text, title, words]: the note rule through the engine, front matter
    // and link and tag markup included.
    const rows: [string, string, number][] = [
      ["# Plan [[Other]] #idea", "Plan", 3],
      ["---\ntags: a\n---\n\n> _Quoted_ `code`", "Quoted code", 6],
      ["", "Untitled", 0],
    ];
    for (const [content, title, words] of rows) {
      const made = await s.files.create({ title: "", content });
      expect([made.title, made.derivedTitle], content).toEqual([title, title]);
      let opened = (await s.files.open(String(made.id)))!;
      opened = await s.files.save(opened, { content: `${content}\nmore` });
      expect(opened.catalog.derivedTitle, content).toBe(s.files.derivedTitle(`${content}\nmore`));
      expect([s.files.derivedTitle(content), s.files.wordCount(content)], content).toEqual([title, words]);
    }
    // A sheet's JSON names nothing: it keeps its kind's default.
    const sheet = await s.files.create({ format: "sheet", content: "{\"cells\":{}}" });
    expect(sheet.title).toBe("Untitled Sheet");
  });

  it("gives a note's text saved alone the note's own titles, and leaves a locked title", async () => {
    const { s } = await workspace.open();
    const id = String((await s.files.create({ title: "", content: "" })).id);
    let opened = (await s.files.open(id))!;
    opened = await s.files.save(opened, { content: "# Plan [[Other]] #idea\n- [ ] call" });
    expect([opened.catalog.title, opened.catalog.derivedTitle]).toEqual(["Plan", "Plan"]);
    await s.files.rename(id, "Mine");
    opened = (await s.files.open(id))!;
    opened = await s.files.save(opened, { content: "# Week [[Other]]\n- [x] call" });
    expect([opened.catalog.title, opened.catalog.derivedTitle]).toEqual(["Mine", "Week"]);
  });
});

describe("saving content", () => {
  it("stores the text exactly as given, its length in UTF-8, and refuses a lone surrogate leaving the File as it was", async () => {
    const { s } = await workspace.open();
    const id = String((await s.files.create({ format: "sheet", content: "{}" })).id);
    let opened = (await s.files.open(id))!;
    // ASCII, two- and three-byte characters, a pair, quotes and escapes JSON would write.
    const text = JSON.stringify({ a: "Grüße \"q\" \\ \n", b: "€ 😀", c: "\u0000\u2028" });
    opened = await s.files.save(opened, { content: text, pinned: true });
    expect(opened.catalog.bodyRef).toMatchObject({ byteLength: new TextEncoder().encode(text).length });
    expect(opened.catalog.pinned).toBe(true);
    expect((await s.files.open(id))!.file.content).toBe(text);
    await expect(s.files.save(opened, { content: "{\"a\":\"\ud800\"}" })).rejects.toThrow("v2_file_payload_invalid_utf8");
    const after = (await s.files.open(id))!;
    expect([after.file.content, after.catalog.bodyRef]).toEqual([text, opened.catalog.bodyRef]);
  });
});

describe("creating a note with its text", () => {
  it.each([
    ["link and tag markup", { content: "# Plan [[Other]] #idea\n" }, ["Plan", "Plan"]],
    ["front matter", { content: "---\ntags: a\n---\n# Real\n" }, ["Real", "Real"]],
    ["an empty title given", { title: "", content: "# Plan [[Other]]" }, ["Plan", "Plan"]],
    ["a title given", { title: "Mine", content: "# Plan" }, ["Mine", "Plan"]],
  ])("titles it as its first save would (%s)", async (_what, input, titles) => {
    const { s } = await workspace.open();
    const created = await s.files.create(input);
    expect([created.title, created.derivedTitle]).toEqual(titles);
    expect(created.updatedAt).toBe(created.createdAt);
    const opened = (await s.files.open(String(created.id)))!;
    const saved = await s.files.save(opened, { content: `${input.content}\nmore` });
    expect([saved.catalog.title, saved.catalog.derivedTitle]).toEqual(titles);
  });
});

describe("creating by key", () => {
  // Counts the whole-collection reads of Files the services make.
  const watched = () => {
    const seen = { wholeReads: 0 };
    const wrap = (store: RecordStore): RecordStore => ({
      transaction: (work) => store.transaction((tx) => work({
        ...tx, all: (c) => { if (c === "files") seen.wholeReads++; return tx.all(c); },
      })),
    });
    return { seen, wrap };
  };

  it("finds the day's page and a taken identity without reading every File", async () => {
    const { seen, wrap } = watched();
    const { s } = await workspace.open({ wrap });
    for (let i = 0; i < 5; i++) await s.files.create({ title: `Other ${i}`, content: "" });
    const day = await s.files.create({ content: "# Day", dailyDate: "2027-01-10" });
    expect(day.id).toBe("daily-human-2027-01-10");
    expect((await s.files.create({ content: "again", dailyDate: "2027-01-10" })).id).toBe(day.id);
    expect((await s.files.getDaily("human", "2027-01-10"))?.id).toBe(day.id);
    // A trashed page keeps its identity: the next page of that day takes the next free one.
    await s.files.trash(String(day.id));
    expect(await s.files.getDaily("human", "2027-01-10")).toBeNull();
    expect((await s.files.create({ content: "# Day", dailyDate: "2027-01-10" })).id).toBe("daily-human-2027-01-10-2");
    await expect(s.files.create({ id: String(day.id), content: "" })).rejects.toThrow("v2_file_identity_exists");
    // Another profile's page of the day is its own.
    expect((await s.files.create({ content: "", dailyDate: "2027-01-10", profileId: "oru" })).id).toBe("daily-oru-2027-01-10");
    expect(seen.wholeReads).toBe(0);
  });
});

describe("texts read together", () => {
  it("are what opening each File gives, and null where its body is not here whole", async () => {
    const { s, store } = await workspace.open();
    const texts = ["plain", "émoji 😀 and ünïcode \u{10FFFF}", ""];
    const made = [];
    for (const content of texts) made.push(await s.files.create({ content }));
    const catalogs = await Promise.all(made.map((f) => s.files.getCatalog(String(f.id)))) as Rec[];
    const read = await store.transaction((tx) => keptTexts(tx, catalogs));
    expect(catalogs.map((c) => read.get(String(c.id)))).toEqual(texts);
    for (const c of catalogs) expect((await s.files.open(String(c.id)))!.file.content).toBe(read.get(String(c.id)));
    // A body of another length than its reference, a body not here, and a
    // File without one.
    const [a, b] = catalogs;
    const ref = (c: Rec) => c.bodyRef as PayloadRef;
    const after = await store.transaction(async (tx) => {
      await tx.writePayload(ref(a), "plain!");
      return keptTexts(tx, [a, { ...b, bodyRef: { ...ref(b), id: "nowhere" } }, { id: "bare", bodyRef: null }]);
    });
    expect([...after.values()]).toEqual([null, null, ""]);
  });
});

describe("a note's inline tags", () => {
  const inlineOf = async (s: Awaited<ReturnType<typeof workspace.open>>["s"], id: string) => {
    const tags = new Map((await s.tags.list({ profileId: "human" })).map((t) => [t.id, t.name]));
    return (await s.links.list({ sourceType: "note", sourceId: id, targetType: "tag" }))
      .filter(isInlineTagLink).map((l) => tags.get(l.targetId)).sort();
  };

  it("follows the text: tags are made once, linked while named, unlinked when gone", async () => {
    const { s } = await workspace.open();
    await s.tags.create({ name: "Work", profileId: "human" });
    const id = String((await s.files.create({ title: "", content: "" })).id);
    let opened = (await s.files.open(id))!;
    // A known tag in another case, a new one twice, a bracketed name; code
    // and a "#" inside a word name nothing.
    opened = await s.files.save(opened, { content: "Plan #work #idea #Idea #[big plan]\n`#code` a#b" });
    expect(await inlineOf(s, id)).toEqual(["Work", "big plan", "idea"]);
    const made = (await s.tags.list({ profileId: "human" })).map((t) => t.name).sort();
    expect(made).toEqual(["Work", "big plan", "idea"]);

    opened = await s.files.save(opened, { content: "Plan #idea" });
    expect(await inlineOf(s, id)).toEqual(["idea"]);
    // Named again: the same link comes back, and no second tag is made.
    await s.files.save(opened, { content: "Plan #idea #work" });
    expect(await inlineOf(s, id)).toEqual(["Work", "idea"]);
    expect((await s.tags.list({ profileId: "human" })).length).toBe(3);
  });

  it("gives new tags the palette's colours in turn, and leaves other files alone", async () => {
    const { s } = await workspace.open();
    const id = String((await s.files.create({ title: "", content: "" })).id);
    await s.files.save((await s.files.open(id))!, { content: "#one #two" });
    const colours = (await s.tags.list({ profileId: "human" })).map((t) => [t.name, t.color]).sort();
    expect(colours).toEqual([["one", TAG_PALETTE[0]], ["two", TAG_PALETTE[1]]]);
    const sheet = String((await s.files.create({ title: "S", content: "", format: "sheet" })).id);
    expect(await inlineOf(s, sheet)).toEqual([]);
  });
});
