// The assistant's reading of a Doc through the real engine over a store in
// memory: the outline and the text as the editor reads the stored Doc, and
// the refusals (kept, not a Doc, content the editor does not read).
import { beforeEach, describe, expect, it } from "vitest";
import oru from "@ferngrove/oru-wasm";
import { oruHostServices } from "../../core/workspace/oruHost";
import type { WorkspaceServices } from "../../core/workspace/services";
import { testWorkspace } from "../../core/workspace/testing/workspace";
import { oruSteps, restoreFirstVersion } from "../../core/workspace/testing/oru";
import type { RecordStore } from "../../core/store/records";
import { docLines, parseDoc } from "./storedForm";
import docsArea from "./index";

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
    const edits = ["doc_append", "doc_insert", "doc_replace_block", "doc_delete_block", "doc_set_heading", "doc_set_page_layout"];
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
