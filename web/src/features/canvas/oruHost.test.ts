// The assistant's reading of a Canvas through the real engine over a store
// in memory: each page's elements in drawing order with their words, places,
// layers and bound ends, and the refusals (kept, not a Canvas, unreadable).
import { beforeEach, describe, expect, it } from "vitest";
import oru from "@ferngrove/oru-wasm";
import { oruHostServices } from "../../core/workspace/oruHost";
import type { WorkspaceServices } from "../../core/workspace/services";
import { testWorkspace } from "../../core/workspace/testing/workspace";
import { oruSteps } from "../../core/workspace/testing/oru";
import canvasArea from "./index";
import { defaultStyle, newCanvas, serializeCanvas, type CanvasDoc, type CanvasElement } from "./model";
import { CANVAS_TYPES } from "./types";

const workspace = testWorkspace();
let s: WorkspaceServices;
beforeEach(async () => {
  ({ s } = await workspace.open());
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
