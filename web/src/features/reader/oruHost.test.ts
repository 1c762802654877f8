// The assistant's reading of Reader Files through the real engines over a
// store in memory: a PDF's pages as the reader engine reads their text, a
// book's chapters in parts, the page an open Reader shows; the open Reader
// moved; and every refusal, a Reader kept from the assistant reading as no
// Reader at all whether named or open.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { JSDOM } from "jsdom";
import { load as loadOru } from "@ferngrove/oru-wasm";
import { createReaderWorker, type ReaderRequest } from "@ferngrove/reader-wasm/worker";
import type { ReaderModule } from "@ferngrove/reader-wasm/module";
import { oruHostServices } from "../../core/workspace/oruHost";
import type { WorkspaceServices } from "../../core/workspace/services";
import { testWorkspace } from "../../core/workspace/testing/workspace";
import { oruSteps, type OruStep } from "../../core/workspace/testing/oru";
import { ReaderClient } from "../../core/engines/reader/client";
import { readerSlice } from "../../core/data/reader";
import { testEngine } from "../../../scripts/test-engine.mjs";
import { textPdf } from "../../../../engines/reader/tests/fixtures.mjs";
import { writeEpub } from "./epubFixture";
import { registerOpenReader, type OpenReader, type ReaderGo, type ReaderPlace } from "./open";
import { readerHost, textParts } from "./oruHost";
import readerArea from "./index";

const oru = await loadOru();

const dom = new JSDOM("").window;
(globalThis as { XMLSerializer?: unknown }).XMLSerializer ??= dom.XMLSerializer;
const parser = () => new dom.DOMParser();
const reading = await testEngine("reader");
const engine = reading.module.createReaderModule(reading.engine) as ReaderModule;

// The reader engine's worker, in this thread.
class InThread extends EventTarget {
  private handle = createReaderWorker(async () => engine, (data) => setTimeout(() => this.dispatchEvent(new MessageEvent("message", { data })), 0));
  postMessage(m: ReaderRequest) { setTimeout(() => void this.handle(m), 0); }
  terminate() {}
}
const pdf = () => new ReaderClient(() => new InThread() as unknown as Worker);

const workspace = testWorkspace();
let s: WorkspaceServices;
const ids: Record<string, string> = {};
let closeScreens: (() => void)[] = [];
beforeEach(async () => {
  ({ s } = await workspace.open({ slices: [readerSlice] }));
  const reader = async (title: string, bytes?: Uint8Array, documentType?: "pdf" | "epub") => {
    const id = String((await s.files.create({ title, format: "reader", profileId: "human" })).id);
    if (bytes) await s.reader.attach(id, { bytes, documentType: documentType!, mediaType: documentType === "pdf" ? "application/pdf" : "application/epub+zip" });
    return id;
  };
  ids.notes = await reader("Field notes", textPdf({ pages: [["(Herons at dawn) Tj"], ["(Second page) Tj", "(of the notes) Tj"], ["(Last words) Tj"]] }), "pdf");
  ids.book = await reader("The Test Book", await writeEpub(), "epub");
  ids.empty = await reader("Untitled Reader");
  ids.kept = await reader("Diary", textPdf({ pages: [["(Private) Tj"]] }), "pdf");
  await s.files.save((await s.files.open(ids.kept))!, { oruAccess: false });
  ids.trashed = await reader("Old", textPdf({ pages: [["(Gone) Tj"]] }), "pdf");
  await s.files.trash(ids.trashed);
  ids.note = String((await s.files.create({ title: "Shopping", content: "eggs", profileId: "human" })).id);
});
afterEach(() => { closeScreens.forEach((c) => c()); closeScreens = []; });

// A Reader screen of the test's making: it shows what it is told to.
function screen(fileId: string, documentType: OpenReader["documentType"], place: ReaderPlace, settles = true) {
  const went: ReaderGo[] = [];
  let now = place;
  closeScreens.push(registerOpenReader({
    fileId, documentType, place: () => now,
    go: (to) => {
      went.push(to);
      now = { ...now, page: to.page ?? 1, ...(to.chapter ? { chapter: to.chapter } : {}) };
      return settles ? Promise.resolve(now) : new Promise(() => undefined);
    },
  }));
  return went;
}

const host = () => ({ ...oruHostServices(s), reader: readerHost(s, { parser, pdf, settleMs: 100 }) });
const run = (steps: OruStep[]) => oruSteps(host)(steps.map(([tool, args, ok, said]) =>
  [tool, Object.fromEntries(Object.entries(args).map(([k, v]) => [k, typeof v === "string" && v.startsWith("$") ? ids[v.slice(1)] : v])), ok, said] as OruStep));

describe("Reading a Reader", () => {
  it("is offered with the Reader area's host; moving the place is a change, reading none", () => {
    const offered = (h: Record<string, unknown>) => oru.offeredTools(h).map((t) => t.name).filter((n) => n.startsWith("reader_"));
    expect([offered({ ...oruHostServices(s), ...readerArea.oruHosts!(s) }), offered(oruHostServices(s))]).toEqual([["reader_read", "reader_navigate"], []]);
    expect([oru.oruToolUndoable("reader_read"), oru.oruToolUndoable("reader_navigate")]).toEqual([false, true]);
  });

  it.each<[string, () => void, OruStep]>([
    ["a PDF's page", () => undefined, ["reader_read", { id: "$notes", page: 2 }, true, `Text of page 2 of 3 of "Field notes":\n\nSecond page of the notes\n\n(page 3 follows)`]],
    ["a PDF where it was left (no place kept: its first page)", () => undefined,
      ["reader_read", { id: "$notes" }, true, `Text of page 1 of 3 of "Field notes":\n\nHerons at dawn\n\n(page 2 follows)`]],
    ["a PDF's last page", () => undefined, ["reader_read", { id: "$notes", page: 3 }, true, `Text of page 3 of 3 of "Field notes":\n\nLast words\n\n(that is the last page)`]],
    ["the page an open PDF shows, with no id", () => void screen(ids.notes, "pdf", { page: 3, pages: 3 }),
      ["reader_read", {}, true, `Text of page 3 of 3 of "Field notes":\n\nLast words\n\n(that is the last page)`]],
    ["a book's chapter, its style sheets left out", () => undefined,
      ["reader_read", { id: "$book", chapter: 1 }, true, `Text of chapter 1 of 2 (“One”), part 1 of 1 of "The Test Book":\n\nOne Café first. Later next web\n\n(chapter 2 follows)`]],
    ["a book's last chapter", () => undefined,
      ["reader_read", { id: "$book", chapter: 2, part: 1 }, true, `Text of chapter 2 of 2 (“Two”), part 1 of 1 of "The Test Book":\n\nTwo\n\n(that is the end of the book)`]],
    ["the page an open book shows", () => void screen(ids.book, "epub", { chapter: 2, chapters: 2, page: 1, pages: 1, text: "  Two \n" }),
      ["reader_read", {}, true, `Text of the page the user sees (chapter 2 of 2, page 1 of 1) of "The Test Book":\n\nTwo`]],
    ["an open book's chapter by number", () => void screen(ids.book, "epub", { chapter: 2, chapters: 2, page: 1, pages: 1, text: "Two" }),
      ["reader_read", { chapter: 1 }, true, /^Text of chapter 1 of 2 \(“One”\), part 1 of 1 of "The Test Book":\n\nOne Café first/]],
  ])("reads %s", async (_, setUp, step) => {
    setUp();
    await run([step]);
  });

  it("cuts a long chapter into parts between words", () => {
    const words = Array.from({ length: 5000 }, (_, i) => `heron${i}`).join(" ");
    const parts = textParts(words);
    expect(parts.length).toBe(Math.ceil(words.length / 12000));
    expect(parts.every((p) => p.length <= 12000 && /^heron\d+( heron\d+)*$/.test(p))).toBe(true);
    expect(parts.join(" ")).toBe(words);
    // No space near the end: cut there, but never between the halves of a pair.
    const leaves = textParts("a" + "🌿".repeat(7000));
    expect([leaves.map((p) => p.length), leaves.every((p) => !/^[\uDC00-\uDFFF]|[\uD800-\uDBFF]$/.test(p))]).toEqual([[11999, 2002], true]);
  });

  it.each<[string, () => void, OruStep]>([
    ["nothing named and nothing open", () => undefined,
      ["reader_read", {}, false, "Could not read the Reader: no Reader is open on the user's screen; name a Reader File by its id (file_list finds them)."]],
    ["a Reader kept from the assistant", () => undefined, ["reader_read", { id: "$kept" }, false, "Could not read the Reader: no file with that id."]],
    ["a kept Reader open on the screen", () => void screen(ids.kept, "pdf", { page: 1, pages: 1 }),
      ["reader_read", {}, false, "Could not read the Reader: no file with that id."]],
    ["a Reader in the trash", () => undefined, ["reader_read", { id: "$trashed" }, false, "Could not read the Reader: no file with that id."]],
    ["a note", () => undefined, ["reader_read", { id: "$note" }, false, `Could not read the Reader: "Shopping" is not a Reader.`]],
    ["a Reader with no document", () => undefined, ["reader_read", { id: "$empty" }, false, `Could not read "Untitled Reader": it holds no book or PDF yet.`]],
    ["a page past a PDF's end", () => undefined, ["reader_read", { id: "$notes", page: 4 }, false, `Could not read "Field notes": it has 3 pages.`]],
    ["a PDF by chapter", () => undefined, ["reader_read", { id: "$notes", chapter: 1 }, false, `Could not read "Field notes": a PDF is read by page, not by chapter or part.`]],
    ["a book by page", () => undefined, ["reader_read", { id: "$book", page: 1 }, false, `Could not read "The Test Book": a book is read by chapter and part; page is for PDFs.`]],
    ["a chapter past a book's end", () => undefined, ["reader_read", { id: "$book", chapter: 3 }, false, `Could not read "The Test Book": it has 2 chapters.`]],
    ["a part past a chapter's end", () => undefined, ["reader_read", { id: "$book", chapter: 1, part: 2 }, false, `Could not read "The Test Book": chapter 1 has 1 part.`]],
  ])("refuses %s", async (_, setUp, step) => {
    setUp();
    await run([step]);
  });
});

describe("Moving the open Reader", () => {
  it("moves a PDF to a page and a book to the chapter holding words, as the screen shows them", async () => {
    const toPdf = screen(ids.notes, "pdf", { page: 1, pages: 3 });
    await run([["reader_navigate", { page: 3 }, true, `The user's Reader of "Field notes" now shows page 3 of 3 (it showed page 1 of 3).`]]);
    closeScreens.pop()!();
    const toBook = screen(ids.book, "epub", { chapter: 1, chapters: 2, page: 1, pages: 2, text: "One" });
    await run([
      ["reader_navigate", { id: "$book", text: "two" }, true, `The user's Reader of "The Test Book" now shows chapter 2 of 2, page 1 of 2 (it showed chapter 1 of 2, page 1 of 2).`],
      ["reader_navigate", { chapter: 1, page: 2 }, true, `The user's Reader of "The Test Book" now shows chapter 1 of 2, page 2 of 2 (it showed chapter 2 of 2, page 1 of 2).`],
    ]);
    expect([toPdf, toBook]).toEqual([[{ page: 3 }], [{ id: ids.book, chapter: 2, text: "two" }, { chapter: 1, page: 2 }]]);
  });

  it.each<[string, () => void, OruStep]>([
    ["with no Reader open", () => undefined,
      ["reader_navigate", { page: 2 }, false, "Could not move the Reader: no Reader is open on the user's screen; name a Reader File by its id (file_list finds them)."]],
    ["a Reader that is not the open one", () => void screen(ids.book, "epub", { chapter: 1, chapters: 2, page: 1, pages: 1 }),
      ["reader_navigate", { id: "$notes", page: 2 }, false,
        `Could not move the Reader: "Field notes" is not open on the user's screen, so there is no place to move; reader_read reads it without opening it.`]],
    ["a kept Reader open on the screen", () => void screen(ids.kept, "pdf", { page: 1, pages: 1 }),
      ["reader_navigate", { page: 1 }, false, "Could not move the Reader: no file with that id."]],
    ["to nowhere", () => void screen(ids.notes, "pdf", { page: 1, pages: 3 }),
      ["reader_navigate", {}, false, `Could not move "Field notes": give a page, a chapter or words to go to.`]],
    ["a PDF to a chapter", () => void screen(ids.notes, "pdf", { page: 1, pages: 3 }),
      ["reader_navigate", { chapter: 2 }, false, `Could not move "Field notes": a PDF has pages, not chapters.`]],
    ["a book to a chapter it lacks", () => void screen(ids.book, "epub", { chapter: 1, chapters: 2, page: 1, pages: 1 }),
      ["reader_navigate", { chapter: 5 }, false, `Could not move "The Test Book": it has 2 chapters.`]],
    ["a book to words none of it holds", () => void screen(ids.book, "epub", { chapter: 1, chapters: 2, page: 1, pages: 1 }),
      ["reader_navigate", { text: "egrets" }, false, `Could not move "The Test Book": no chapter holds "egrets".`]],
    ["a screen that never shows the place", () => void screen(ids.notes, "pdf", { page: 1, pages: 3 }, false),
      ["reader_navigate", { page: 2 }, false, `Could not move "Field notes": the Reader did not show the place in time.`]],
  ])("refuses %s", async (_, setUp, step) => {
    setUp();
    await run([step]);
  });
});
