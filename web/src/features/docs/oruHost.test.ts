// The assistant's reading of a Doc through the real engine over a store in
// memory: the outline and the text as the editor reads the stored Doc, and
// the refusals (kept, not a Doc, content the editor does not read).
import { beforeEach, describe, expect, it } from "vitest";
import { load as loadOru } from "@ferngrove/oru-wasm";
import { oruHostServices } from "../../core/workspace/oruHost";
import type { WorkspaceServices } from "../../core/workspace/services";
import { testWorkspace } from "../../core/workspace/testing/workspace";
import { oruSteps, restoreFirstVersion } from "../../core/workspace/testing/oru";
import type { RecordStore } from "../../core/store/records";
import type { JSONContent } from "@tiptap/core";
import { docLines, parseDoc } from "./storedForm";
import docsArea from "./index";

const oru = await loadOru();

const workspace = testWorkspace();
let s: WorkspaceServices;
let store: RecordStore;
beforeEach(async () => {
  ({ s, store } = await workspace.open());
});
const host = () => ({ ...oruHostServices(s), ...docsArea.oruHosts(s) });
const run = oruSteps(host);
const text = (t: string) => ({ type: "text", text: t });
const doc = {
  type: "doc",
  content: [
    { type: "heading", attrs: { level: 1 }, content: [text("Fern report")] },
    { type: "paragraph", content: [text("Ferns like "), { type: "text", text: "shade", marks: [{ type: "bold" }] }, text(".")] },
    { type: "heading", attrs: { level: 2 }, content: [text("Watering")] },
    { type: "bulletList", content: [{ type: "listItem", content: [{ type: "paragraph", content: [text("Weekly")] }] }] },
  ],
};
const made = async (content: string, title = "Report", format = "docs") => String((await s.files.create({ title, format, content, profileId: "human" })).id);

describe("Doc reading", () => {
  it("is offered only with the Docs area's host", () => {
    const offered = (h: Record<string, unknown>) => oru.offeredTools(h).some((t) => t.name === "doc_get_outline");
    expect([offered(host()), offered(oruHostServices(s)), oru.oruToolUndoable("doc_get_outline")]).toEqual([true, false, false]);
    const edits = ["doc_append", "doc_insert", "doc_replace_block", "doc_delete_block", "doc_set_heading", "doc_set_page_layout",
      "doc_insert_link", "doc_table_create", "doc_table_set_cell", "doc_edit_blocks", "doc_format_blocks"];
    expect(oru.offeredTools(host()).filter((t) => t.name.startsWith("doc_")).map((t) => t.name)).toEqual(["doc_get_outline", ...edits]);
    expect(oru.offeredTools(oruHostServices(s)).filter((t) => t.name.startsWith("doc_"))).toEqual([]);
    expect(edits.map((n) => oru.oruToolUndoable(n))).toEqual(edits.map(() => true));
  });

  it("gives the outline and the text of a stored Doc; refuses a kept File, another kind and unreadable content", async () => {
    const id = await made(JSON.stringify({ type: "docs-envelope", doc }));
    const bare = await made(JSON.stringify(doc), "Bare");
    const empty = await made("", "Empty");
    const kept = await made(JSON.stringify(doc), "Kept");
    await s.files.save((await s.files.open(kept))!, { oruAccess: false });
    const note = String((await s.files.create({ content: "# Ferns\n", profileId: "human" })).id);
    const odd = await made('{"type":"spreadsheet"}', "Odd");
    const body = "# Fern report\nFerns like shade.\n## Watering\nWeekly";
    await run([
      ["doc_get_outline", { id }, true, `Outline of "Report":\n- Fern report (line 1)\n  - Watering (line 3)\n\nIts text, a line per block:\n\n${body}`],
      ["doc_get_outline", { id: bare }, true, `Outline of "Bare":\n- Fern report (line 1)\n  - Watering (line 3)\n\nIts text, a line per block:\n\n${body}`],
      ["doc_get_outline", { id: empty }, true, '"Empty" has no headings.\n\nIts text, a line per block:\n\n'],
      ["doc_get_outline", { id: kept }, false, "Could not read the Doc: no file with that id."],
      ["doc_get_outline", { id: note }, false, 'Could not read the Doc: "Ferns" is not a Doc.'],
      ["doc_get_outline", { id: odd }, false, "Could not read the Doc: the Doc's content cannot be read."],
    ]);
    expect((await s.files.open(odd))!.file.content).toBe('{"type":"spreadsheet"}');
  });
});

describe("Doc edits", () => {
  const lines = async (id: string) => docLines(parseDoc((await s.files.open(id))!.file.content)!.doc);
  const start = "# Fern report\nFerns like shade.\n## Watering\nWeekly";

  it.each<{ name: string; steps: [string, Record<string, unknown>, string][]; after: string }>([
    {
      name: "text added at the end, headings marked",
      steps: [["doc_append", { text: "## Light\n\nBright, not direct.\n" }, 'Added 2 blocks to "Report", from line 5.']],
      after: `${start}\n## Light\nBright, not direct.`,
    },
    {
      name: "text inserted before a line, and before the whole list a list's line is in",
      steps: [
        ["doc_insert", { line: 2, text: "Written in spring." }, 'Inserted 1 block into "Report" at line 2.'],
        ["doc_insert", { line: 5, text: "How often:" }, 'Inserted 1 block into "Report" at line 5.'],
      ],
      after: "# Fern report\nWritten in spring.\nFerns like shade.\n## Watering\nHow often:\nWeekly",
    },
    {
      name: "a block's words replaced, its kind kept (a list item stays in its list)",
      steps: [
        ["doc_replace_block", { line: 3, text: "Water" }, 'Replaced line 3 of "Report" (it read "## Watering").'],
        ["doc_replace_block", { line: 4, text: "Twice a week" }, 'Replaced line 4 of "Report" (it read "Weekly").'],
      ],
      after: "# Fern report\nFerns like shade.\n## Water\nTwice a week",
    },
    {
      name: "a block deleted",
      steps: [["doc_delete_block", { line: 2 }, 'Deleted line 2 of "Report" (it read "Ferns like shade.").']],
      after: "# Fern report\n## Watering\nWeekly",
    },
    {
      name: "a paragraph made a heading and a heading a paragraph",
      steps: [
        ["doc_set_heading", { line: 2, level: 3 }, 'Line 2 of "Report" is now a heading of level 3.'],
        ["doc_set_heading", { line: 1, level: 0 }, 'Line 1 of "Report" is now a paragraph.'],
      ],
      after: "Fern report\n### Ferns like shade.\n## Watering\nWeekly",
    },
  ])("$name: the stored Doc after, and the version before the first edit restored", async ({ steps, after }) => {
    const id = await made(JSON.stringify({ type: "docs-envelope", doc }));
    await run(steps.map(([n, a, t]) => [n, { ...a, id }, true, t]));
    expect(await lines(id)).toBe(after);
    expect(await restoreFirstVersion(s, id)).toBe(steps.length);
    expect(await lines(id)).toBe(start);
  });

  it("writes into a new Doc's empty line, and keeps a bold run's neighbours when another block changes", async () => {
    const id = await made("", "Empty");
    await run([["doc_append", { id, text: "First" }, true, 'Added 1 block to "Empty", from line 1.']]);
    expect(await lines(id)).toBe("First");
    const rich = await made(JSON.stringify({ type: "docs-envelope", doc }));
    await run([["doc_replace_block", { id: rich, line: 4, text: "Daily" }, true, 'Replaced line 4 of "Report" (it read "Weekly").']]);
    const read = (c: string) => parseDoc(c)!.doc.content![1];
    expect(read((await s.files.open(rich))!.file.content)).toEqual(read(JSON.stringify(doc)));
  });

  it("changes the page layout, keeping what is not given, and restores it from the version kept", async () => {
    const id = await made(JSON.stringify({ type: "docs-envelope", doc, pageSetup: { marginLeft: 1.5 } }));
    await run([
      ["doc_set_page_layout", { id, pageSize: "a4", orientation: "landscape", marginTop: 0.5, pageNumFormat: "pageOfTotal" }, true,
        'Changed the page layout of "Report": pageSize "a4", orientation "landscape", marginTop 0.5, pageNumFormat "pageOfTotal".'],
      ["doc_set_page_layout", { id }, false,
        "Could not change the page layout: nothing to change: give a page size, an orientation, margins, a header or page numbers."],
      ["doc_set_page_layout", { id, marginTop: 0.2 }, false, /^Invalid arguments for doc_set_page_layout: marginTop: /],
    ]);
    const setup = () => s.files.open(id).then((o) => parseDoc(o!.file.content)!.pageSetup);
    expect(await setup()).toMatchObject({ pageSize: "a4", orientation: "landscape", marginTop: 0.5, marginLeft: 1.5, pageNumFormat: "pageOfTotal", headerAlign: "center" });
    expect(await lines(id)).toBe(start);
    await restoreFirstVersion(s, id);
    expect(await setup()).toMatchObject({ pageSize: "letter", orientation: "portrait", marginTop: 1, marginLeft: 1.5, pageNumFormat: "number" });
  });

  it("refuses what the Doc does not take and changes nothing", async () => {
    const id = await made(JSON.stringify({ type: "docs-envelope", doc }));
    const shared = await made(JSON.stringify({ type: "docs-envelope", doc }), "Shared");
    await store.transaction(async (tx) => tx.put("files", { ...(await tx.get("files", shared))!, collab: { scopeId: "doc-1", role: "owner" } }));
    const kept = await made(JSON.stringify(doc), "Kept");
    await s.files.save((await s.files.open(kept))!, { oruAccess: false });
    const odd = await made('{"type":"spreadsheet"}', "Odd");
    const note = String((await s.files.create({ content: "# Ferns\n", profileId: "human" })).id);
    const before = (await s.files.open(id))!.file.content;
    await run([
      ["doc_replace_block", { id, line: 9, text: "x" }, false, "Could not replace the block: there is no line 9; the Doc has lines 1 to 4."],
      ["doc_delete_block", { id, line: 4 }, false,
        "Could not delete the block: line 4 is inside a list or a table, where a block is not removed alone; change its text instead."],
      ["doc_set_heading", { id, line: 4, level: 1 }, false,
        "Could not change the block: line 4 is inside a list or a table, where a heading cannot stand; change its text instead."],
      ["doc_set_heading", { id, line: 1, level: 4 }, false, /^Invalid arguments for doc_set_heading: level: /],
      ["doc_append", { id, text: "\n  \n" }, false, "Could not add to the Doc: the text is empty."],
      ["doc_insert", { id, line: 0, text: "x" }, false, /^Invalid arguments for doc_insert: line: /],
      ["doc_append", { id: shared, text: "x" }, false, 'Could not add to the Doc: "Shared" is shared, so it is changed on its screen, together with the others.'],
      ["doc_append", { id: kept, text: "x" }, false, "Could not add to the Doc: no file with that id."],
      ["doc_append", { id: note, text: "x" }, false, 'Could not add to the Doc: "Ferns" is not a Doc.'],
      ["doc_append", { id: odd, text: "x" }, false, "Could not add to the Doc: the Doc's content cannot be read, so it is left as it is."],
    ]);
    expect((await s.files.open(id))!.file.content).toBe(before);
    expect((await s.files.open(odd))!.file.content).toBe('{"type":"spreadsheet"}');
    expect(await s.history.snapshotsForEntity("file", id)).toEqual([]);
  });
});

describe("Doc links, tables, formats and batches", () => {
  const stored = async (id: string) => parseDoc((await s.files.open(id))!.file.content)!.doc;
  const lines = async (id: string) => docLines(await stored(id));
  const start = "# Fern report\nFerns like shade.\n## Watering\nWeekly";
  const cell = (type: string, t: string) => ({ type, content: [t ? { type: "paragraph", content: [text(t)] } : { type: "paragraph" }] });
  // Blocks as the editor's schema holds them, every attribute filled in.
  const held = (...blocks: JSONContent[]) => parseDoc(JSON.stringify({ type: "doc", content: blocks }))!.doc.content!;
  const link = (href: string) => ({ type: "link", attrs: { href } });

  it.each<{ name: string; steps: [string, Record<string, unknown>, string][]; after: string; holds?: (doc: JSONContent) => unknown; want?: unknown }>([
    {
      name: "words made a link, keeping their bold; words not on the line added at its end as one",
      steps: [
        ["doc_insert_link", { line: 2, text: "shade", url: "https://ferns.example/shade" }, 'Linked "shade" on line 2 of "Report" to https://ferns.example/shade.'],
        ["doc_insert_link", { line: 2, text: "shade", url: "https://ferns.example/light" }, 'Linked "shade" on line 2 of "Report" to https://ferns.example/light (it went to https://ferns.example/shade).'],
        ["doc_insert_link", { line: 3, text: "guide", url: "mailto:grace@ferns.example" }, 'Added the link "guide" to mailto:grace@ferns.example at the end of line 3 of "Report".'],
      ],
      after: "# Fern report\nFerns like shade.\n## Watering guide\nWeekly",
      holds: (d) => d.content!.slice(1, 3),
      want: held(
        { type: "paragraph", content: [text("Ferns like "), { type: "text", text: "shade", marks: [{ type: "bold" }, link("https://ferns.example/light")] }, text(".")] },
        { type: "heading", attrs: { level: 2 }, content: [text("Watering "), { type: "text", text: "guide", marks: [link("mailto:grace@ferns.example")] }] },
      ),
    },
    {
      name: "a table made before a line's block, a header row, a short row's cells left empty, then a cell set",
      steps: [
        ["doc_table_create", { line: 3, rows: [["Fern", "Water"], ["Maidenhair", "Daily"], ["Hart's\ntongue"]], header: true },
          'Added a table of 3 rows by 2 columns, the first row its header, to "Report"; its cells are lines 3 to 8, row by row.'],
        ["doc_table_set_cell", { line: 4, row: 3, column: 2, text: "Weekly" }, 'Set row 3, column 2 of the table on line 4 of "Report" (it was empty).'],
        ["doc_table_set_cell", { line: 8, row: 2, column: 2, text: "" }, 'Set row 2, column 2 of the table on line 8 of "Report" (it read "Daily").'],
      ],
      after: "# Fern report\nFerns like shade.\nFern\nWater\nMaidenhair\n\nHart's tongue\nWeekly\n## Watering\nWeekly",
      holds: (d) => d.content![2],
      want: held({
        type: "table", content: [
          { type: "tableRow", content: [cell("tableHeader", "Fern"), cell("tableHeader", "Water")] },
          { type: "tableRow", content: [cell("tableCell", "Maidenhair"), cell("tableCell", "")] },
          { type: "tableRow", content: [cell("tableCell", "Hart's tongue"), cell("tableCell", "Weekly")] },
        ],
      })[0],
    },
    {
      name: "a table at the end keeps an empty line after it to write on",
      steps: [["doc_table_create", { rows: [["a", "b"]] }, 'Added a table of 1 row by 2 columns to "Report"; its cells are lines 5 to 6, row by row.']],
      after: `${start}\na\nb\n`,
      holds: (d) => d.content!.slice(4).map((b) => b.type),
      want: ["table", "paragraph"],
    },
    {
      name: "formats set and taken off over lines and over words, and a heading centred",
      steps: [
        ["doc_format_blocks", { from: 1, to: 2, italic: true, bold: false }, 'Formatted lines 1 to 2 of "Report": italic, not bold.'],
        ["doc_format_blocks", { from: 2, text: "like", underline: true, superscript: true }, 'Formatted "like" on line 2 of "Report": underline, superscript.'],
        ["doc_format_blocks", { from: 3, align: "center" }, 'Formatted line 3 of "Report": aligned center.'],
      ],
      after: start,
      holds: (d) => d.content!.slice(1, 3),
      want: held(
        { type: "paragraph", content: [{ type: "text", text: "Ferns ", marks: [{ type: "italic" }] },
          { type: "text", text: "like", marks: [{ type: "italic" }, { type: "underline" }, { type: "superscript" }] }, { type: "text", text: " shade.", marks: [{ type: "italic" }] }] },
        { type: "heading", attrs: { level: 2, textAlign: "center" }, content: [text("Watering")] },
      ),
    },
    {
      name: "several block edits as one change, by the lines as read",
      steps: [["doc_edit_blocks", { edits: [
        { action: "append", text: "Written in spring." },
        { action: "insert", line: 4, text: "How often:" },
        { action: "insert", line: 4, text: "(indoors)" },
        { action: "delete", line: 2 },
        { action: "insert", line: 2, text: "Ferns need shade." },
        { action: "replace", line: 3, text: "Water" },
        { action: "heading", line: 3, level: 3 },
        { action: "heading", line: 1, level: 0 },
      ] }, 'Made 8 edits to "Report", by its lines as they were read: added 1 block at the end; inserted 1 block before line 4; inserted 1 block before line 4; ' +
        'deleted line 2; inserted 1 block before line 2; replaced line 3; made line 3 a heading of level 3; made line 1 a paragraph.']],
      after: "Fern report\nFerns need shade.\n### Water\nHow often:\n(indoors)\nWeekly\nWritten in spring.",
    },
  ])("$name: the stored Doc after, and the version before the first edit restored", async ({ steps, after, holds, want }) => {
    const id = await made(JSON.stringify({ type: "docs-envelope", doc }));
    await run(steps.map(([n, a, t]) => [n, { ...a, id }, true, t]));
    expect(await lines(id)).toBe(after);
    if (holds) expect(holds(await stored(id))).toEqual(want);
    expect(await restoreFirstVersion(s, id)).toBe(steps.length);
    expect(await stored(id)).toEqual(parseDoc(JSON.stringify(doc))!.doc);
  });

  it("lists a Doc's tables with their lines in its outline", async () => {
    const id = await made(JSON.stringify({ type: "docs-envelope", doc }));
    await run([
      ["doc_table_create", { id, line: 2, rows: [["a", "b", "c"], ["d"]] }, true, 'Added a table of 2 rows by 3 columns to "Report"; its cells are lines 2 to 7, row by row.'],
      ["doc_get_outline", { id }, true, 'Outline of "Report":\n- Fern report (line 1)\n  - Watering (line 9)\n\nIts tables:\n- 2 rows by 3 columns, its cells on lines 2 to 7' +
        "\n\nIts text, a line per block:\n\n# Fern report\na\nb\nc\nd\n\n\nFerns like shade.\n## Watering\nWeekly"],
    ]);
  });

  it("refuses what the Doc does not take and changes nothing", async () => {
    const rich = { type: "doc", content: [...doc.content,
      { type: "codeBlock", content: [text("water()")] },
      { type: "paragraph", content: [{ type: "text", text: "mist()", marks: [{ type: "code" }] }] },
      { type: "table", content: [{ type: "tableRow", content: [cell("tableCell", "a"), cell("tableCell", "b")] }] },
      { type: "horizontalRule" },
      { type: "paragraph" },
    ] };
    const id = await made(JSON.stringify({ type: "docs-envelope", doc: rich }));
    const before = (await s.files.open(id))!.file.content;
    expect(await lines(id)).toBe(`${start}\nwater()\nmist()\na\nb\n———\n`);
    const linked = (url: string, more: Record<string, unknown> = {}) => ["doc_insert_link", { id, line: 2, text: "shade", url, ...more }] as const;
    await run([
      [...linked("javascript:alert(1)"), false, "Could not add the link: a link goes to an https, http or mailto address, not javascript:."],
      [...linked("data:text/html,<script>alert(1)</script>"), false, "Could not add the link: a link goes to an https, http or mailto address, not data:."],
      [...linked(" JavaScript:alert(1)"), false, "Could not add the link: a link goes to an https, http or mailto address, not javascript:."],
      [...linked("java\tscript:alert(1)"), false, "Could not add the link: the address holds spaces or control characters."],
      [...linked("/ferns"), false, 'Could not add the link: "/ferns" is not a full address (such as https://example.org/page).'],
      [...linked("https://ferns.example@evil.example/"), false, "Could not add the link: a link's address may not hold a user name or password."],
      [...linked("https://ferns.example", { line: 5 }), false, "Could not add the link: line 5 is code, where a link cannot stand."],
      [...linked("https://ferns.example", { line: 6, text: "mist" }), false, "Could not add the link: the words on line 6 are inline code, which cannot carry a link."],
      [...linked("https://ferns.example", { line: 9, text: undefined }), false, "Could not add the link: line 9 is not text."],
      [...linked("https://ferns.example", { line: 10, text: undefined }), false, "Could not add the link: line 10 is empty."],
      ["doc_table_create", { id, rows: [[]] }, false, /^Invalid arguments for doc_table_create: rows\[0\]: /],
      ["doc_table_create", { id, line: 11, rows: [["a"]] }, false, "Could not add the table: there is no line 11; the Doc has lines 1 to 10."],
      ["doc_table_set_cell", { id, line: 2, row: 1, column: 1, text: "x" }, false, "Could not set the cell: line 2 is not in a table."],
      ["doc_table_set_cell", { id, line: 8, row: 2, column: 1, text: "x" }, false, "Could not set the cell: the table has 1 row and 2 columns."],
      ["doc_edit_blocks", { id, edits: [{ action: "replace", line: 2, text: "x" }, { action: "delete", line: 2 }] }, false,
        "Could not edit the Doc: edits 1 and 2 both change line 2; make one of them."],
      ["doc_edit_blocks", { id, edits: [{ action: "replace", line: 1, text: "x" }, { action: "delete", line: 4 }] }, false,
        "Could not edit the Doc: edit 2 (delete): line 4 is inside a list or a table, where a block is not removed alone; change its text instead."],
      ["doc_edit_blocks", { id, edits: [{ action: "append", text: "x" }, { action: "insert", text: "y" }] }, false, "Could not edit the Doc: edit 2 (insert) needs a line."],
      ["doc_edit_blocks", { id, edits: [{ action: "replace", line: 30, text: "x" }] }, false, "Could not edit the Doc: edit 1 (replace): there is no line 30; the Doc has lines 1 to 10."],
      ["doc_format_blocks", { id, from: 1 }, false, "Could not format the text: nothing to change: give a format to set or take off, clear or an alignment."],
      ["doc_format_blocks", { id, from: 2, text: "sun", bold: true }, false, 'Could not format the text: the words "sun" are not on line 2.'],
      ["doc_format_blocks", { id, from: 3, to: 2, bold: true }, false, "Could not format the text: the last line (2) comes before the first (3)."],
      ["doc_format_blocks", { id, from: 1, to: 2, text: "Fern", bold: true }, false, "Could not format the text: words are named on one line only."],
      ["doc_format_blocks", { id, from: 9, to: 10, bold: true }, false, "Could not format the text: lines 9 to 10 hold no text to format."],
      ["doc_format_blocks", { id, from: 5, italic: true }, false, "Could not format the text: no text on line 5 takes text formats."],
      ["doc_format_blocks", { id, from: 5, align: "center" }, false, "Could not format the text: no paragraph or heading on line 5 to align."],
      ["doc_format_blocks", { id, from: 6, bold: true }, false, "Could not format the text: line 6 holds only inline code, which takes no other format."],
      ["doc_format_blocks", { id, from: 11, bold: true }, false, "Could not format the text: there is no line 11; the Doc has lines 1 to 10."],
    ]);
    expect((await s.files.open(id))!.file.content).toBe(before);
    expect(await s.history.snapshotsForEntity("file", id)).toEqual([]);
  });
});
