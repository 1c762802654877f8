// The assistant's reading of a Page through the real engine over a store in
// memory: its blocks in order with their words, and the refusals (kept, not
// a Page, content the editor does not read).
import { beforeEach, describe, expect, it } from "vitest";
import oru from "@ferngrove/oru-wasm";
import { oruHostServices } from "../../core/workspace/oruHost";
import type { WorkspaceServices } from "../../core/workspace/services";
import { testWorkspace } from "../../core/workspace/testing/workspace";
import { oruSteps, restoreFirstVersion } from "../../core/workspace/testing/oru";
import type { RecordStore } from "../../core/store/records";
import { parsePage } from "./model";
import pagesArea from "./index";

const workspace = testWorkspace();
let s: WorkspaceServices;
let store: RecordStore;
beforeEach(async () => {
  ({ s, store } = await workspace.open());
});
const host = () => ({ ...oruHostServices(s), ...pagesArea.oruHosts(s) });
const run = oruSteps(host);
const atom = (id: string, kind: string, block: Record<string, unknown>) => ({ type: "pageBlock", attrs: { id, kind, block } });
const doc = {
  type: "doc",
  content: [
    atom("h", "header", { name: "Rye & Co", tagline: "Bread daily" }),
    { type: "heading", attrs: { level: 2 }, content: [{ type: "text", text: "Opening" }] },
    { type: "paragraph", content: [{ type: "text", text: "Come by " }, { type: "text", text: "early", marks: [{ type: "italic" }] }] },
    { type: "paragraph" },
    atom("pic", "image", { src: "fg-local://m1", alt: "A loaf" }),
    atom("d", "divider", {}),
  ],
};
const made = async (content: string, title = "Bakery", format = "page") => String((await s.files.create({ title, format, content, profileId: "human" })).id);

describe("Page reading", () => {
  it("is offered only with the Pages area's host", () => {
    const offered = (h: Record<string, unknown>) => oru.offeredTools(h).some((t) => t.name === "page_get_outline");
    expect([offered(host()), offered(oruHostServices(s)), oru.oruToolUndoable("page_get_outline")]).toEqual([true, false, false]);
  });

  it("lists a stored Page's blocks with their words; refuses a kept File, another kind and unreadable content", async () => {
    const id = await made(JSON.stringify({ version: 1, editor: "inline", doc }));
    const formKept = await made(JSON.stringify({ version: 1, blocks: [{ id: "f", kind: "faq", block: {} }] }), "Form page");
    const empty = await made("", "Empty");
    const kept = await made(JSON.stringify({ version: 1, doc }), "Kept");
    await s.files.save((await s.files.open(kept))!, { oruAccess: false });
    const sheet = await made("", "Budget", "sheet");
    const odd = await made('{"version":2}', "Odd");
    await run([
      ["page_get_outline", { id }, true, 'Blocks of "Bakery":\n1. Header: Rye & Co\n2. Heading 2: Opening\n3. Text: Come by early\n4. Image: A loaf\n5. Divider'],
      ["page_get_outline", { id: formKept }, true, 'Blocks of "Form page":\n1. FAQ'],
      ["page_get_outline", { id: empty }, true, '"Empty" has no blocks yet.'],
      ["page_get_outline", { id: kept }, false, "Could not read the Page: no file with that id."],
      ["page_get_outline", { id: sheet }, false, 'Could not read the Page: "Budget" is not a Page.'],
      ["page_get_outline", { id: odd }, false, "Could not read the Page: the Page's content cannot be read."],
    ]);
    expect((await s.files.open(odd))!.file.content).toBe('{"version":2}');
  });
});

describe("Page edits", () => {
  const outline = async (id: string) => {
    const action = oru.toolCallToAction({ id: "call", name: "page_get_outline", arguments: { id } })!;
    return (JSON.parse(await oru.executeActionHosted(action, host(), "2027-01-10T09:00:00.000Z")) as { content: string }).content;
  };
  const start = 'Blocks of "Bakery":\n1. Header: Rye & Co\n2. Heading 2: Opening\n3. Text: Come by early\n4. Image: A loaf\n5. Divider';

  it("are offered with the Pages area's host and undoable", () => {
    const edits = ["page_add_block", "page_update_block", "page_remove_block"];
    const names = (h: Record<string, unknown>) => oru.offeredTools(h).map((t) => t.name).filter((n) => edits.includes(n));
    expect([names(host()), names(oruHostServices(s)), edits.map((n) => oru.oruToolUndoable(n))]).toEqual([edits, [], [true, true, true]]);
  });

  it.each<{ name: string; steps: [string, Record<string, unknown>, string][]; after: string }>([
    {
      name: "text added after a block and at the end",
      steps: [
        ["page_add_block", { after: 3, text: "## Menu\nRye, spelt." }, 'Added 2 blocks to "Bakery", from block 4.'],
        ["page_add_block", { text: "See you soon." }, 'Added 1 block to "Bakery", from block 8.'],
      ],
      after: 'Blocks of "Bakery":\n1. Header: Rye & Co\n2. Heading 2: Opening\n3. Text: Come by early\n4. Heading 2: Menu\n5. Text: Rye, spelt.\n6. Image: A loaf\n7. Divider\n8. Text: See you soon.',
    },
    {
      name: "a heading's words replaced",
      steps: [["page_update_block", { block: 2, text: "Hours" }, 'Replaced the words of block 2 of "Bakery" (it read "Opening").']],
      after: 'Blocks of "Bakery":\n1. Header: Rye & Co\n2. Heading 2: Hours\n3. Text: Come by early\n4. Image: A loaf\n5. Divider',
    },
    {
      name: "a configured block removed",
      steps: [["page_remove_block", { block: 4 }, 'Removed block 4 of "Bakery" (Image: "A loaf").']],
      after: 'Blocks of "Bakery":\n1. Header: Rye & Co\n2. Heading 2: Opening\n3. Text: Come by early\n4. Divider',
    },
  ])("$name: the stored Page after, and the version before the first edit restored", async ({ steps, after }) => {
    const id = await made(JSON.stringify({ version: 1, editor: "inline", doc }));
    await run(steps.map(([n, a, t]) => [n, { ...a, id }, true, t]));
    expect(await outline(id)).toBe(after);
    expect(await restoreFirstVersion(s, id)).toBe(steps.length);
    expect(await outline(id)).toBe(start);
  });

  it("refuses what the Page does not take and changes nothing", async () => {
    const content = JSON.stringify({ version: 1, editor: "inline", doc });
    const id = await made(content);
    const one = await made(JSON.stringify({ version: 1, editor: "inline", doc: { type: "doc", content: [doc.content[1]] } }), "One");
    const shared = await made(content, "Shared");
    await store.transaction(async (tx) => tx.put("files", { ...(await tx.get("files", shared))!, collab: { scopeId: "p-1", role: "owner" } }));
    await run([
      ["page_update_block", { id, block: 1, text: "x" }, false, "Could not change the block: block 1 is a configured block, set up on the Page's screen."],
      ["page_update_block", { id, block: 9, text: "x" }, false, "Could not change the block: there is no block 9; the Page has blocks 1 to 5."],
      ["page_add_block", { id, after: 6, text: "x" }, false, "Could not add to the Page: there is no block 6; the Page has blocks 1 to 5."],
      ["page_add_block", { id, text: "\n \n" }, false, "Could not add to the Page: the text is empty."],
      ["page_remove_block", { id: one, block: 1 }, false, "Could not remove the block: it is the Page's last block, and a Page is not emptied."],
      ["page_remove_block", { id: shared, block: 1 }, false,
        'Could not remove the block: "Shared" is shared, so it is changed on its screen, together with the others.'],
    ]);
    for (const f of [id, shared]) expect((await s.files.open(f))!.file.content).toBe(content);
    expect(parsePage((await s.files.open(one))!.file.content)!.doc.content).toHaveLength(1);
  });
});
