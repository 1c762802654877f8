// The link graph: building it from the index (hidden template and workflow
// subtrees, degrees, statistics), the filters, and the layout's promises:
// the same index gives the same places, rings for unconnected nodes, nodes
// at one place part along the diagonal, and the grid finds every close pair.
import { describe, expect, it } from "vitest";
import type { IndexEdge, NodeRef } from "../../core/workspace/fileIndex";
import { EDGE_TYPES, buildGraph, edgeTypeLabel, hiddenNodeLabel, labelThreshold, visibleNodes, type IndexView } from "./model";
import { Grid, LAYOUT, hashFraction, layoutGraph } from "./layout";

const note = (id: string, title = id) => ({ ref: { type: "note", id } as NodeRef, title });
const edge = (source: string, target: string, edgeType: IndexEdge["edgeType"]): IndexEdge => ({ source, target, edgeType });
const on = { templates: true, workflows: true };

function layoutOf(view: IndexView) {
  const graph = buildGraph(view, on);
  const at = new Map(graph.nodes.map((n, i) => [n.key, i]));
  const { positions } = layoutGraph({ nodes: graph.nodes, edges: graph.edges.map((e) => [at.get(e.source)!, at.get(e.target)!] as const) });
  return new Map(graph.nodes.map((n, i) => [n.key, [positions[2 * i], positions[2 * i + 1]]]));
}

describe("building the graph", () => {
  const view: IndexView = {
    nodes: [note("a", "Alpha"), note("b", "Beta"), note("tpl", "Meeting"), note("note-builtin-daily", "Daily"), note("lonely", " "),
      { ref: { type: "tag", id: "t1" }, title: "idea" },
      { ref: { type: "folder", id: "folder-system-templates" }, title: "Templates" },
      { ref: { type: "folder", id: "folder-system-templates-notes" }, title: "Notes" },
      { ref: { type: "folder", id: "folder-system-workflows" }, title: "Workflows" }],
    edges: [
      edge("note:a", "note:b", "wikilink"), edge("note:a", "note:b", "wikilink"), edge("note:b", "tag:t1", "tag"),
      edge("folder:folder-system-templates-notes", "folder:folder-system-templates", "folder"),
      edge("note:tpl", "folder:folder-system-templates-notes", "folder"),
      edge("note:a", "note:tpl", "wikilink"),
      // A folder cycle under the workflows root ends through the visited set.
      edge("folder:w1", "folder:folder-system-workflows", "folder"), edge("folder:folder-system-workflows", "folder:w1", "folder"),
      edge("folder:w1", "note:flow", "directory-reference"),
      edge("task:T1234567", "note:b", "task-link"),
    ],
  };

  it("leaves out template and workflow subtrees and counts what remains", () => {
    const g = buildGraph(view, on);
    expect(g.nodes.map((n) => [n.key, n.label, n.degree])).toEqual([
      ["note:a", "Alpha", 1], ["note:b", "Beta", 3], ["note:lonely", "note:lonely", 0],
      ["tag:t1", "idea", 1], ["task:T1234567", "task:T12345", 1],
    ]);
    expect(g.stats).toEqual({ nodeCount: 5, edgeCount: 3, orphanCount: 1, edgesByType: { wikilink: 1, tag: 1, "task-link": 1 }, avgDegree: 6 / 5 });
  });

  it("shows the templates and workflows when their switches are off", () => {
    const keys = buildGraph(view, { templates: false, workflows: false }).nodes.map((n) => n.key);
    expect(keys).toEqual(expect.arrayContaining(["note:tpl", "note:note-builtin-daily", "folder:folder-system-templates", "folder:w1", "note:flow"]));
  });

  it("filters by type, key, edge type and search", () => {
    const g = buildGraph(view, on);
    const none = { search: "", hiddenEdgeTypes: [], hiddenNodeTypes: [], hiddenNodeKeys: [] };
    expect(visibleNodes(g, none)).toBeNull();
    const onlyTags = visibleNodes(g, { ...none, hiddenEdgeTypes: ["wikilink", "task-link"] })!;
    expect([...onlyTags].sort()).toEqual(["note:b", "tag:t1"]);
    expect([...visibleNodes(g, { ...none, search: "ALP" })!]).toEqual(["note:a"]);
    expect([...visibleNodes(g, { ...none, hiddenNodeTypes: ["task"], hiddenNodeKeys: ["note:lonely"] })!].sort()).toEqual(["note:a", "note:b", "tag:t1"]);
  });

  it("names hidden nodes and kinds of links in words, never by key", () => {
    const g = buildGraph(view, on);
    expect([
      hiddenNodeLabel("note:a", g), hiddenNodeLabel("folder:folder-system-templates", g),
      hiddenNodeLabel("folder:folder-system-workflows", g), hiddenNodeLabel("event:E98765432", g),
    ]).toEqual(["Alpha", "Templates", "Workflows", "Event E98765"]);
    expect(EDGE_TYPES.filter((t) => !/^[A-Z][a-z]+( [a-z]+)?$/.test(edgeTypeLabel(t)))).toEqual([]);
  });

  it("labels the nodes that reach the 18th degree, at least 4", () => {
    expect(labelThreshold([])).toBe(4);
    expect(labelThreshold(Array.from({ length: 30 }, (_, i) => ({ degree: i })))).toBe(12);
    expect(labelThreshold([{ degree: 9 }, { degree: 2 }])).toBe(4);
  });
});

describe("the layout", () => {
  const many: IndexView = {
    nodes: Array.from({ length: 60 }, (_, i) => note(`n${i}`)),
    edges: Array.from({ length: 50 }, (_, i) => edge(`note:n${i}`, `note:n${(i * 7 + 3) % 60}`, "wikilink")),
  };

  it("gives the same places for the same index, in whatever order the index lists it", () => {
    const first = layoutOf(many);
    const shuffled = layoutOf({ nodes: [...many.nodes].reverse(), edges: [...many.edges].reverse() });
    expect([...shuffled.entries()].sort()).toEqual([...first.entries()].sort());
    const spread = Math.max(...[...first.values()].map(([x, y]) => Math.hypot(x, y)));
    expect(spread).toBeGreaterThan(50);
  });

  it("puts unconnected nodes on rings from radius 120 outward, in hash order", () => {
    const loose = Array.from({ length: 50 }, (_, i) => note(`x${i}`));
    const places = layoutOf({ nodes: loose, edges: [] });
    const radii = [...places.values()].map(([x, y]) => Math.round(Math.hypot(x, y) * 1000) / 1000);
    const first = Math.floor((2 * Math.PI * 120) / LAYOUT.ringSpacing);
    expect(radii.filter((r) => r === 120)).toHaveLength(first);
    expect(radii.filter((r) => r === 146)).toHaveLength(50 - first);
    const byHash = loose.map((n) => `note:${n.ref.id}`).sort((a, b) => hashFraction(a) - hashFraction(b));
    expect(places.get(byHash[0])).toEqual([120, 0]);
  });

  it("parts two nodes that start at one place along the diagonal", () => {
    const { positions } = layoutGraph({ nodes: [{ key: "a", degree: 1 }, { key: "b", degree: 1 }], edges: [[0, 1]] }, () => [0, 0]);
    const dx = positions[2] - positions[0];
    const dy = positions[3] - positions[1];
    expect(Math.hypot(dx, dy)).toBeGreaterThan(30);
    expect(Math.abs(Math.abs(dx) - Math.abs(dy))).toBeLessThan(1e-9);
  });

  it("repels through its cells as every pair closer than the cut-off would", () => {
    const n = 400;
    const x = new Float64Array(n);
    const y = new Float64Array(n);
    for (let i = 0; i < n; i++) {
      x[i] = (hashFraction(`x${i}`) - 0.5) * 4000;
      y[i] = (hashFraction(`y${i}`) - 0.5) * 2500;
    }
    // Two at one place, two closer than the closest distance counted.
    x[7] = x[3]; y[7] = y[3];
    x[9] = x[5] + 2; y[9] = y[5];
    const vx = new Float64Array(n);
    const vy = new Float64Array(n);
    new Grid(n).repel(x, y, vx, vy, 0.5);
    const wx = new Float64Array(n);
    const wy = new Float64Array(n);
    for (let i = 0; i < n; i++) for (let j = i + 1; j < n; j++) {
      const dx = x[j] - x[i], dy = y[j] - y[i], dist = Math.hypot(dx, dy);
      if (dist >= LAYOUT.cutoff) continue;
      const [ux, uy] = dist === 0 ? [(i + j) % 2 === 0 ? Math.SQRT1_2 : -Math.SQRT1_2, Math.SQRT1_2] : [dx / dist, dy / dist];
      const push = (LAYOUT.repulsion * 0.5) / Math.max(dist, LAYOUT.closest) ** 2;
      wx[i] -= ux * push; wy[i] -= uy * push; wx[j] += ux * push; wy[j] += uy * push;
    }
    for (let i = 0; i < n; i++) {
      expect(vx[i]).toBeCloseTo(wx[i], 9);
      expect(vy[i]).toBeCloseTo(wy[i], 9);
    }
    // Slots 3 and 7 sum to an even number: 7 goes right, 3 left.
    expect(vx[7] - vx[3]).toBeCloseTo((2 * Math.SQRT1_2 * 1000) / 144, 9);
    const grid = new Grid(n);
    grid.fill(x, y);
    let pairs = 0;
    grid.forClosePairs(() => pairs++);
    let want = 0;
    for (let i = 0; i < n; i++) for (let j = i + 1; j < n; j++) if (Math.hypot(x[j] - x[i], y[j] - y[i]) < LAYOUT.cutoff) want++;
    expect(pairs).toBe(want);
  });
});
