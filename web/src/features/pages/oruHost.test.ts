// The assistant's reading of a Page through the real engine over a store in
// memory: its blocks in order with their words, and the refusals (kept, not
// a Page, content the editor does not read).
import { beforeEach, describe, expect, it } from "vitest";
import oru from "@ferngrove/oru-wasm";
import { oruHostServices } from "../../core/workspace/oruHost";
import type { WorkspaceServices } from "../../core/workspace/services";
import { testWorkspace } from "../../core/workspace/testing/workspace";
import { oruSteps } from "../../core/workspace/testing/oru";
import pagesArea from "./index";

const workspace = testWorkspace();
let s: WorkspaceServices;
beforeEach(async () => {
  ({ s } = await workspace.open());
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
