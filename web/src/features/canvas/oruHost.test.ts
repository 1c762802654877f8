// The assistant's reading of a Canvas through the real engine over a store
// in memory: each page's elements in drawing order with their words, places,
// layers and bound ends, and the refusals (kept, not a Canvas, unreadable).
import { beforeEach, describe, expect, it } from "vitest";
import oru from "@ferngrove/oru-wasm";
import { oruHostServices } from "../../core/workspace/oruHost";
import type { WorkspaceServices } from "../../core/workspace/services";
import { testWorkspace } from "../../core/workspace/testing/workspace";
import { oruSteps, restoreFirstVersion } from "../../core/workspace/testing/oru";
import type { RecordStore } from "../../core/store/records";
import canvasArea from "./index";
import { defaultStyle, newCanvas, parseCanvas, serializeCanvas, type CanvasDoc, type CanvasElement } from "./model";
import { CANVAS_TYPES } from "./types";

const workspace = testWorkspace();
let s: WorkspaceServices;
let store: RecordStore;
beforeEach(async () => {
  ({ s, store } = await workspace.open());
});
const host = () => ({ ...oruHostServices(s), ...canvasArea.oruHosts(s) });
const run = oruSteps(host);

const base = newCanvas(CANVAS_TYPES[0], () => "1");
const el = (id: string, kind: CanvasElement["kind"], more: Partial<CanvasElement> = {}): CanvasElement =>
  ({ id, kind, x: 10.4, y: 20.6, w: 100, h: 50, style: defaultStyle(0), seed: 1, pageId: "page-1", layerId: "layer-1", ...more });
const board: CanvasDoc = {
  ...base,
  pages: [...base.pages, { id: "page-2", name: "Ideas" }],
  layers: [{ id: "layer-back", name: "Back", hidden: true, locked: false }, ...base.layers],
  elements: [
    el("water", "rectangle", { text: "Water\n weekly" }),
    el("light", "ellipse", { x: 300, text: "Light" }),
    el("link", "arrow", { path: "0,0 190,0", startBinding: "water", endBinding: "light" }),
    el("grid", "rectangle", { layerId: "layer-back" }),
    el("pen", "pen", { pageId: "page-2", path: "0,0 5,5" }),
  ],
};
const made = async (content: string, title = "Plan", format = "drawing") => String((await s.files.create({ title, format, content, profileId: "human" })).id);

describe("Canvas reading", () => {
  it("is offered only with the Canvas area's host", () => {
    const offered = (h: Record<string, unknown>) => oru.offeredTools(h).some((t) => t.name === "canvas_read");
    expect([offered(host()), offered(oruHostServices(s)), oru.oruToolUndoable("canvas_read")]).toEqual([true, false, false]);
    const draws = (h: Record<string, unknown>) => oru.offeredTools(h).some((t) => t.name === "canvas_diagram");
    expect([draws(host()), draws(oruHostServices(s)), oru.oruToolUndoable("canvas_diagram")]).toEqual([true, false, true]);
  });

  it("reads each page's elements in drawing order; refuses a kept File, another kind and unreadable content", async () => {
    const id = await made(serializeCanvas(board));
    const empty = await made("", "Blank");
    const kept = await made(serializeCanvas(board), "Kept");
    await s.files.save((await s.files.open(kept))!, { oruAccess: false });
    const note = String((await s.files.create({ content: "# Ferns\n", profileId: "human" })).id);
    const odd = await made('{"version":2}', "Odd");
    await run([
      ["canvas_read", { id }, true, [
        'Canvas "Plan":',
        'Page "Page 1", 4 elements:',
        '- rectangle at 10,21 (100×50), layer "Back" (hidden)',
        '- rectangle "Water weekly" at 10,21 (100×50), layer "Layer 1"',
        '- ellipse "Light" at 300,21 (100×50), layer "Layer 1"',
        '- arrow from rectangle "Water weekly" to ellipse "Light" at 10,21 (100×50), layer "Layer 1"',
        "",
        'Page "Ideas", 1 element:',
        '- pen at 10,21 (100×50), layer "Layer 1"',
      ].join("\n")],
      ["canvas_read", { id: empty }, true, '"Blank" has nothing drawn yet.'],
      ["canvas_read", { id: kept }, false, "Could not read the Canvas: no file with that id."],
      ["canvas_read", { id: note }, false, 'Could not read the Canvas: "Ferns" is not a Canvas.'],
      ["canvas_read", { id: odd }, false, "Could not read the Canvas: the Canvas's content cannot be read."],
    ]);
  });
});

describe("Canvas drawing", () => {
  const stored = async (id: string) => parseCanvas((await s.files.open(id))!.file.content)!;

  it("draws a flowchart as the Canvas's own shapes and bound arrows, which canvas_read then reads, and restores the Canvas before it", async () => {
    const id = await made(serializeCanvas(board));
    await run([
      ["canvas_diagram", { id, page: "ideas", source: "flowchart LR\n  A[Sow] --> B[Water] --> C[Repot]" }, true,
        'Drew the diagram on "Plan", page "Ideas": 3 shapes and 2 arrows.'],
      ["canvas_read", { id }, true, /\nPage "Ideas", 9 elements:\n- pen at 10,21 \(100×50\), layer "Layer 1"\n- arrow from rectangle "Sow" to rectangle "Water" at \d+,\d+ \(\d+×0\), layer "Layer 1"\n- arrow from rectangle "Water" to rectangle "Repot" /],
    ]);
    const after = await stored(id);
    // On the layer shown, not the hidden one before it; the rest as it was.
    expect(new Set(after.elements.slice(board.elements.length).map((e) => `${e.pageId} ${e.layerId}`))).toEqual(new Set(["page-2 layer-1"]));
    expect(after.elements.slice(0, board.elements.length)).toEqual(board.elements);
    expect(await restoreFirstVersion(s, id)).toBe(1);
    expect(await stored(id)).toEqual(board);
  });

  it("refuses what cannot be drawn and changes nothing", async () => {
    const id = await made(serializeCanvas(board));
    const shared = await made(serializeCanvas(board), "Shared");
    await store.transaction(async (tx) => tx.put("files", { ...(await tx.get("files", shared))!, collab: { scopeId: "c-1", role: "owner" } }));
    const locked = await made(serializeCanvas({ ...board, layers: board.layers.map((l) => ({ ...l, locked: true })) }), "Locked");
    await run([
      ["canvas_diagram", { id, source: "graph TD\nA[Open" }, false, /^Could not draw the diagram: the diagram cannot be read: line 2: /],
      ["canvas_diagram", { id, page: "Notes", source: "graph TD\nA --> B" }, false, 'Could not draw the diagram: there is no page "Notes"; the pages are "Page 1", "Ideas".'],
      ["canvas_diagram", { id: locked, source: "graph TD\nA --> B" }, false, "Could not draw the diagram: every layer of the Canvas is locked or hidden."],
      ["canvas_diagram", { id: shared, source: "graph TD\nA --> B" }, false,
        'Could not draw the diagram: "Shared" is shared, so it is changed on its screen, together with the others.'],
    ]);
    for (const f of [id, shared]) expect(await stored(f)).toEqual(board);
  });
});
