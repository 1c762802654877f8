// The Reader's records over the real record store engine: a document
// attached with its medium, the reading place kept without writing the
// body again, and annotations checked by the engine's rules.
import { describe, expect, it } from "vitest";
import { testWorkspace } from "../../workspace/testing/workspace";
import { readerSlice } from "./index";

const workspace = testWorkspace();

async function readerFile() {
  const { s, store } = await workspace.open({ slices: [readerSlice] });
  const id = String((await s.files.create({ format: "reader", title: "Book" })).id);
  return { s, store, id };
}

describe("a Reader File's document", () => {
  it("is attached with its bytes, and a position change leaves the body where it was", async () => {
    const { s, id } = await readerFile();
    const bytes = new TextEncoder().encode("%PDF-1.4 not much of a document");
    const attached = await s.reader.attach(id, { bytes, documentType: "pdf", mediaType: "application/pdf" });
    const document = attached.document as { mediaId: string; documentType: string; position: null };
    expect(document).toMatchObject({ documentType: "pdf", position: null, pages: null });
    expect(await s.reader.bytes(document as never)).toEqual(bytes);
    const body = attached.bodyRef;
    const moved = await s.reader.setPosition(id, '{"chapterIndex":2,"page":5}', 12);
    expect(moved.document).toEqual({ ...document, position: '{"chapterIndex":2,"page":5}', pages: 12 });
    expect(moved.bodyRef).toEqual(body);
  });

  it("is refused for a File of another kind", async () => {
    const { s } = await workspace.open({ slices: [readerSlice] });
    const note = String((await s.files.create({ title: "Note", content: "x" })).id);
    await expect(s.reader.attach(note, { bytes: new Uint8Array(4), documentType: "epub", mediaType: "application/epub+zip" }))
      .rejects.toThrow();
  });
});

describe("a signed copy", () => {
  it("is a Reader File of its own in the source's profile and folder, with its bytes and its link, written at once", async () => {
    const { s, store, id } = await readerFile();
    const folder = await s.folders.create({ name: "Contracts" });
    await s.files.move(id, String(folder.id));
    const bytes = new TextEncoder().encode("%PDF-1.4 signed");
    const copy = await s.reader.createSignedCopy(id, { bytes, title: "Signed — Book", pages: 3 });
    expect(copy).toMatchObject({ format: "reader", title: "Signed — Book", profileId: "human", folderId: folder.id });
    const document = copy.document as { mediaId: string };
    expect(copy.document).toMatchObject({ documentType: "pdf", position: "1", pages: 3 });
    expect(document.mediaId).toMatch(/^doc-/);
    expect(await s.reader.bytes(document as never)).toEqual(bytes);
    const links = await store.transaction((tx) => tx.all("links"));
    expect(links).toEqual([expect.objectContaining({
      sourceType: "file", sourceId: copy.id, targetType: "file", targetId: id, edgeType: "signed-copy-of", label: "Book", implicit: true,
    })]);
  });

  it("of a File that is no Reader leaves nothing behind", async () => {
    const { s, store } = await workspace.open({ slices: [readerSlice] });
    const note = String((await s.files.create({ title: "Note", content: "x" })).id);
    await expect(s.reader.createSignedCopy(note, { bytes: new Uint8Array(8), title: "Signed — Note" })).rejects.toThrow();
    const [files, media, links] = await store.transaction(async (tx) => [await tx.all("files"), await tx.all("media"), await tx.all("links")]);
    expect([files.length, media.length, links.length]).toEqual([1, 0, 0]);
  });
});

describe("annotations", () => {
  const highlight = (over: Record<string, unknown> = {}) => ({
    chapterIndex: 0, startSelector: "before ", endSelector: " after", startOffset: 0, endOffset: 0, text: "quoted",
    color: "yellow", note: "", createdAt: "2027-01-10T09:00:00.000Z", updatedAt: "2027-01-10T09:00:00.000Z", ...over,
  });

  it("are created, changed and removed, oldest first (by id at the same time)", async () => {
    const { s, id } = await readerFile();
    await s.reader.create(id, { id: "hl-1-aaaaa", kind: "highlight", data: highlight() });
    await s.reader.create(id, { id: "bm-2-bbbbb", kind: "bookmark", data: { chapterIndex: 1, page: 3, label: "Chapter 2, page 4", createdAt: "x" } });
    await s.reader.update(id, "hl-1-aaaaa", { note: "why", color: "green" });
    let list = await s.reader.annotations(id);
    expect(list.map((a) => [a.id, a.kind])).toEqual([["bm-2-bbbbb", "bookmark"], ["hl-1-aaaaa", "highlight"]]);
    expect(list[1].data).toMatchObject({ note: "why", color: "green", text: "quoted" });
    await s.reader.remove(id, "bm-2-bbbbb");
    list = await s.reader.annotations(id);
    expect(list.map((a) => a.id)).toEqual(["hl-1-aaaaa"]);
  });

  it.each([
    ["a negative position", { chapterIndex: -1 }, "Invalid Reader annotation position"],
    ["a fractional position", { chapterIndex: 1.5 }, "Invalid Reader annotation position"],
    ["a position past safe integers", { chapterIndex: 2 ** 53 }, "Invalid Reader annotation position"],
    ["a text that is not one", { text: 7 }, "Invalid Reader annotation text"],
    ["a field no highlight has", { script: "x" }, "Invalid Reader annotation data object"],
  ])("refuse %s", async (_, over, message) => {
    const { s, id } = await readerFile();
    await expect(s.reader.create(id, { id: "hl-1-ccccc", kind: "highlight", data: highlight(over) })).rejects.toThrow(message);
    expect(await s.reader.annotations(id)).toEqual([]);
  });

  it("refuse an identity another File's annotation holds", async () => {
    const { s, id } = await readerFile();
    const other = String((await s.files.create({ format: "reader", title: "Other" })).id);
    await s.reader.create(other, { id: "hl-1-ddddd", kind: "highlight", data: highlight() });
    await expect(s.reader.create(id, { id: "hl-1-ddddd", kind: "highlight", data: highlight() })).rejects.toThrow("Reader annotation identity collision");
    await expect(s.reader.update(id, "hl-1-ddddd", { note: "mine" })).rejects.toThrow("Reader annotation identity collision");
  });
});
