// The assistant's reading of a Canvas through the real engine over a store
// in memory: each page's elements in drawing order with their words, places,
// layers and bound ends, and the refusals (kept, not a Canvas, unreadable).
import { beforeEach, describe, expect, it } from "vitest";
import { load as loadOru } from "@ferngrove/oru-wasm";
import { oruHostServices } from "../../core/workspace/oruHost";
import type { WorkspaceServices } from "../../core/workspace/services";
import { testWorkspace } from "../../core/workspace/testing/workspace";
import { oruSteps, restoreFirstVersion, type OruStep } from "../../core/workspace/testing/oru";
import type { RecordStore } from "../../core/store/records";
import canvasArea from "./index";
import { bounds, defaultStyle, newCanvas, parseCanvas, serializeCanvas, type CanvasDoc, type CanvasElement } from "./model";
import { CANVAS_TYPES } from "./types";

const oru = await loadOru();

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
    for (const tool of ["canvas_diagram", "canvas_edit"]) {
      const draws = (h: Record<string, unknown>) => oru.offeredTools(h).some((t) => t.name === tool);
      expect([draws(host()), draws(oruHostServices(s)), oru.oruToolUndoable(tool)], tool).toEqual([true, false, true]);
    }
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
        '1. rectangle at 10,21 (100×50), layer "Back" (hidden)',
        '2. rectangle "Water weekly" at 10,21 (100×50), layer "Layer 1"',
        '3. ellipse "Light" at 300,21 (100×50), layer "Layer 1"',
        '4. arrow from rectangle "Water weekly" to ellipse "Light" at 10,21 (100×50), layer "Layer 1"',
        "",
        'Page "Ideas", 1 element:',
        '1. pen at 10,21 (100×50), layer "Layer 1"',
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
      ["canvas_read", { id }, true, /\nPage "Ideas", 9 elements:\n1\. pen at 10,21 \(100×50\), layer "Layer 1"\n2\. arrow from rectangle "Sow" to rectangle "Water" at \d+,\d+ \(\d+×0\), layer "Layer 1"\n3\. arrow from rectangle "Water" to rectangle "Repot" /],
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

describe("Canvas editing", () => {
  const stored = async (id: string) => parseCanvas((await s.files.open(id))!.file.content)!;
  // Drawn as the render engine draws a diagram's node: a shape with its
  // label grouped, and an arrow bound from it; beside them ink, a note on
  // a locked layer and a shape on a hidden one.
  const plan: CanvasDoc = {
    ...base,
    pages: [...base.pages, { id: "page-2", name: "Ideas" }],
    layers: [...base.layers, { id: "layer-top", name: "Notes", hidden: false, locked: true }, { id: "layer-off", name: "Off", hidden: true, locked: false }],
    elements: [
      el("sow", "rectangle", { x: 0, y: 0, w: 120, h: 80, groupId: "g1" }),
      el("sow-label", "text", { x: 0, y: 30, w: 120, h: 20, text: "Sow", textSize: "small", align: "center", groupId: "g1" }),
      el("pot", "ellipse", { x: 300, y: 0, w: 120, h: 80 }),
      el("ink", "pen", { x: 10, y: 200, path: "0,0 5,5" }),
      el("link", "arrow", { x: 122, y: 40, w: 176, h: 0, path: "0,0 176,0", startBinding: "sow", endBinding: "pot" }),
      el("note", "text", { layerId: "layer-top", text: "Keep moist" }),
      el("ghost", "rectangle", { layerId: "layer-off" }),
      el("idea", "rectangle", { pageId: "page-2" }),
    ],
  };
  const byId = (d: CanvasDoc, id: string) => d.elements.find((x) => x.id === id)!;

  it.each<{ name: string; steps: OruStep[]; after: (d: CanvasDoc) => void }>([
    {
      name: "shapes with their labels, a text, a line and an arrow joining an old shape to a new one added",
      steps: [
        ["canvas_edit", { add: [
          { kind: "diamond", text: "Water", x: 0, y: 300, fill: "#D0F0FF" }, { kind: "arrow", from: 3, to: 8 }, { kind: "text", text: "Weekly" },
          { kind: "line", x: 0, y: 500, w: 200, h: 0, stroke: "#336699" },
        ] }, true, 'Edited "Plan", page "Page 1": 4 elements added. canvas_read numbers its elements afresh.'],
        ["canvas_read", {}, true, new RegExp(String.raw`\n5\. arrow from rectangle "Sow" to ellipse at 122,40 \(176×0\), layer "Layer 1"` +
          String.raw`\n6\. diamond "Water" at 0,300 \(120×80\), layer "Layer 1"\n7\. text "Water" \(the label of 6\) at 0,330 \(120×20\), layer "Layer 1"` +
          String.raw`\n8\. arrow from ellipse to diamond "Water" at \d+,\d+ \(-?\d+×\d+\), layer "Layer 1"\n9\. text "Weekly" at 0,420 \(\d+×30\), layer "Layer 1"` +
          String.raw`\n10\. line at 0,500 \(200×0\), layer "Layer 1"\n11\. text "Keep moist" `)],
      ],
      after: (d) => {
        const added = d.elements.slice(plan.elements.length);
        expect(added.map((x) => [x.kind, x.pageId, x.layerId])).toEqual([
          ["diamond", "page-1", "layer-1"], ["text", "page-1", "layer-1"], ["arrow", "page-1", "layer-1"], ["text", "page-1", "layer-1"], ["line", "page-1", "layer-1"],
        ]);
        const [diamond, label, arrow] = added;
        expect([diamond.style.fill, label.groupId, label.align, added[4].style.stroke]).toEqual(["#d0f0ff", diamond.groupId, "center", "#336699"]);
        expect([arrow.startBinding, arrow.endBinding]).toEqual(["pot", diamond.id]);
        // The arrow's ends sit on the shapes' outlines, not at their centres.
        const far = (x: number, y: number, b: { x: number; y: number; w: number; h: number }) => Math.hypot(x - b.x - b.w / 2, y - b.y - b.h / 2) > 30;
        expect([far(arrow.x, arrow.y, bounds(byId(d, "pot"))), far(arrow.x + arrow.w, arrow.y + arrow.h, bounds(diamond))]).toEqual([true, true]);
      },
    },
    {
      name: "a shape's words, place and fill changed, its label and arrow following; a label made for a shape without one",
      steps: [
        ["canvas_edit", { change: [
          { element: 1, text: "Sow seeds", x: 40, y: 20, fill: "#aaffaa" }, { element: 3, text: "Pot", w: 200, h: 100, stroke: "#FF0000" }, { element: 4, x: 0, y: 250 },
        ] }, true, 'Edited "Plan", page "Page 1": 3 elements changed. canvas_read numbers its elements afresh.'],
        ["canvas_read", {}, true, /\n1\. rectangle "Sow seeds" at 40,20 \(120×80\), layer "Layer 1"\n2\. text "Sow seeds" \(the label of 1\) at 40,50 \(120×20\), layer "Layer 1"\n3\. ellipse "Pot" at 300,0 \(200×100\), .*\n4\. pen at 0,250 .*\n5\. arrow from rectangle "Sow seeds" to ellipse "Pot" .*\n6\. text "Pot" \(the label of 3\) at 300,40 \(200×20\)/],
      ],
      after: (d) => {
        expect([byId(d, "sow").style.fill, byId(d, "pot").style.stroke, [byId(d, "ink").x, byId(d, "ink").y]]).toEqual(["#aaffaa", "#ff0000", [0, 250]]);
        const label = d.elements.find((x) => x.kind === "text" && x.groupId && x.groupId === byId(d, "pot").groupId)!;
        expect([label.text, label.x, label.y, label.w]).toEqual(["Pot", 300, 40, 200]);
        // The bound arrow left the moved shape's outline and reaches the
        // resized one's.
        const link = byId(d, "link");
        expect(link).not.toEqual(byId(plan, "link"));
        expect([link.startBinding, link.endBinding, link.x > 160, link.x + link.w < 300]).toEqual(["sow", "pot", true, true]);
      },
    },
    {
      name: "a shape removed with its label, the arrow bound to it kept unbound",
      steps: [["canvas_edit", { remove: [2] }, true, 'Edited "Plan", page "Page 1": 2 elements removed. canvas_read numbers its elements afresh.']],
      after: (d) => {
        expect(d.elements.map((x) => x.id)).toEqual(["pot", "ink", "link", "note", "ghost", "idea"]);
        expect([byId(d, "link").startBinding, byId(d, "link").endBinding]).toEqual([null, "pot"]);
      },
    },
    {
      name: "another page named",
      steps: [["canvas_edit", { page: "ideas", change: [{ element: 1, x: 5, y: 6 }], add: [{ kind: "ellipse" }] }, true,
        'Edited "Plan", page "Ideas": 1 element added, 1 element changed. canvas_read numbers its elements afresh.']],
      after: (d) => {
        expect([byId(d, "idea").x, byId(d, "idea").y]).toEqual([5, 6]);
        // Without a place: below what the page held.
        expect(d.elements.slice(plan.elements.length).map((x) => [x.kind, x.pageId, x.x, x.y, x.w, x.h])).toEqual([["ellipse", "page-2", 5, 96, 120, 80]]);
      },
    },
  ])("$name: saved in the stored Canvas, the one before kept as a version", async ({ steps, after }) => {
    const id = await made(serializeCanvas(plan));
    await run(steps.map(([n, a, ok, t]) => [n, { ...a, id }, ok, t] as OruStep));
    after(await stored(id));
    expect(await restoreFirstVersion(s, id)).toBe(steps.filter(([n]) => n === "canvas_edit").length);
    expect(await stored(id)).toEqual(plan);
  });

  it("refuses what the screen would not do and changes nothing, not even the changes before the refused one", async () => {
    const id = await made(serializeCanvas(plan));
    const shared = await made(serializeCanvas(plan), "Shared");
    await store.transaction(async (tx) => tx.put("files", { ...(await tx.get("files", shared))!, collab: { scopeId: "c-1", role: "owner" } }));
    const no = "Could not edit the Canvas: ";
    await run([
      ["canvas_edit", { id, change: [{ element: 1, text: "Fine" }, { element: 6, text: "No" }] }, false, `${no}element 6 is on the locked layer "Notes".`],
      ["canvas_edit", { id, remove: [7] }, false, `${no}element 7 is on the hidden layer "Off".`],
      ["canvas_edit", { id, remove: [9] }, false, `${no}there is no element 9; page "Page 1" has elements 1 to 7.`],
      ["canvas_edit", { id, change: [{ element: 5, x: 0 }] }, false, `${no}element 5 is an arrow bound to what it joins, and follows them.`],
      ["canvas_edit", { id, change: [{ element: 4, w: 50 }] }, false, `${no}element 4 is a pen stroke, which is moved but not resized.`],
      ["canvas_edit", { id, change: [{ element: 2, fill: "#ffffff" }] }, false, `${no}element 2 is a text; only a rectangle, ellipse or diamond takes a fill.`],
      ["canvas_edit", { id, change: [{ element: 4, text: "Ink" }] }, false, `${no}element 4 is a pen, which has no words.`],
      ["canvas_edit", { id, change: [{ element: 2, text: " " }] }, false, `${no}element 2 would have no words; remove it instead.`],
      ["canvas_edit", { id, change: [{ element: 1, stroke: "red" }] }, false, `${no}the stroke "red" is not a colour as #rrggbb.`],
      ["canvas_edit", { id, change: [{ element: 1, x: 1 }], remove: [1] }, false, `${no}element 1 is both changed and removed.`],
      ["canvas_edit", { id, add: [{ kind: "arrow", from: 4, to: 1 }] }, false, `${no}the start of an arrow, element 4, is a pen; an arrow joins shapes, texts, images or cards.`],
      ["canvas_edit", { id, add: [{ kind: "arrow", from: 1, to: 20 }] }, false, `${no}the end of an arrow, 20, is no element of the page nor one added before it.`],
      ["canvas_edit", { id, add: [{ kind: "arrow", from: 1 }] }, false, `${no}an arrow takes both from and to, or neither and x and y.`],
      ["canvas_edit", { id, add: [{ kind: "arrow" }] }, false, `${no}an arrow needs its start as x and y, and its end as w and h from there.`],
      ["canvas_edit", { id, add: [{ kind: "line", from: 1, to: 3 }] }, false, `${no}only an arrow is bound to what it joins; a line is drawn from x and y.`],
      ["canvas_edit", { id, add: [{ kind: "text" }] }, false, `${no}a text needs its words.`],
      ["canvas_edit", { id, add: [{ kind: "rectangle", w: 0 }] }, false, `${no}a rectangle needs a width and height above 0.`],
      ["canvas_edit", { id, page: "Notes", remove: [1] }, false, `${no}there is no page "Notes"; the pages are "Page 1", "Ideas".`],
      ["canvas_edit", { id }, false, `${no}nothing to add, change or remove was given.`],
      ["canvas_edit", { id, add: [] }, false, /^Invalid arguments for canvas_edit: add: /],
      ["canvas_edit", { id: shared, remove: [1] }, false, `${no}"Shared" is shared, so it is changed on its screen, together with the others.`],
    ]);
    for (const f of [id, shared]) expect(await stored(f)).toEqual(plan);
    expect(await s.history.snapshotsForEntity("file", id)).toEqual([]);
  });
});
