// The assistant's reading of a Doc through the real engine over a store in
// memory: the outline and the text as the editor reads the stored Doc, and
// the refusals (kept, not a Doc, content the editor does not read).
import { beforeEach, describe, expect, it } from "vitest";
import oru from "@ferngrove/oru-wasm";
import { oruHostServices } from "../../core/workspace/oruHost";
import type { WorkspaceServices } from "../../core/workspace/services";
import { testWorkspace } from "../../core/workspace/testing/workspace";
import { oruSteps } from "../../core/workspace/testing/oru";
import docsArea from "./index";

const workspace = testWorkspace();
let s: WorkspaceServices;
beforeEach(async () => {
  ({ s } = await workspace.open());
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
