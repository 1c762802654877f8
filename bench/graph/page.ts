// The graph benchmarks, run in the page: the layout of 2,000 nodes against
// d3-force's simulation of the same nodes and links for the same 300 steps;
// one frame of 5,000 nodes and 15,000 edges, against the 16 ms of a frame
// and against the same lines and discs drawn as two bare paths: the full
// drawing (after a change of the graph, the filters, the selection or the
// zoom), and the frames of panning, hovering and wheel zooming, which the
// view makes from its kept layer; and the same frame drawn with WebGL2
// (webgl.ts), in full and panned.
import { forceCenter, forceLink, forceManyBody, forceSimulation, type SimulationNodeDatum } from "d3-force";
import { layoutGraph } from "../../web/src/features/graph/layout";
import { buildGraph, edgeColor, nodeColor, type IndexView } from "../../web/src/features/graph/model";
import { drawScene, nodeRadius } from "../../web/src/features/graph/draw";
import { GraphPainter } from "../../web/src/features/graph/painter";
import type { IndexEdge } from "../../web/src/core/workspace/fileIndex";
import { GlFrame, packColor, type GlGraph } from "./webgl";

// A workspace-like graph: notes linking to a few others (more often to
// early, "hub" notes), tags and folders; deterministic.
function workspace(nodes: number, edges: number): IndexView {
  let seed = 12345;
  const rand = () => ((seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) / 4294967296);
  const kinds = ["note", "note", "note", "note", "tag", "folder", "task"];
  const keys = Array.from({ length: nodes }, (_, i) => ({ type: kinds[i % kinds.length], id: `n${i}` }));
  const out: IndexEdge[] = [];
  const seen = new Set<string>();
  while (out.length < edges) {
    const a = Math.floor(rand() * nodes);
    const b = Math.floor(Math.pow(rand(), 2) * nodes);
    const id = `${a}-${b}`;
    if (a === b || seen.has(id)) continue;
    seen.add(id);
    const type = keys[b].type === "tag" ? "tag" : keys[b].type === "folder" ? "folder" : keys[b].type === "task" ? "task-link" : "wikilink";
    out.push({ source: `${keys[a].type}:${keys[a].id}`, target: `${keys[b].type}:${keys[b].id}`, edgeType: type });
  }
  return { nodes: keys.map((ref) => ({ ref, title: `${ref.type} ${ref.id}` })), edges: out };
}

function prepared(nodes: number, edges: number) {
  const graph = buildGraph(workspace(nodes, edges), { templates: true, workflows: true });
  const at = new Map(graph.nodes.map((n, i) => [n.key, i]));
  const input = { nodes: graph.nodes.map((n) => ({ key: n.key, degree: n.degree })), edges: graph.edges.map((e) => [at.get(e.source)!, at.get(e.target)!] as const) };
  return { graph, input };
}

function layoutBench() {
  const { input } = prepared(2000, 3000);
  let t0 = performance.now();
  const ours = layoutGraph(input);
  const oursMs = performance.now() - t0;
  const nodes: SimulationNodeDatum[] = input.nodes.map(() => ({}));
  const links = input.edges.map(([s, t]) => ({ source: s, target: t }));
  t0 = performance.now();
  const sim = forceSimulation(nodes).force("charge", forceManyBody()).force("link", forceLink(links)).force("center", forceCenter()).stop();
  const ticks = Math.ceil(Math.log(sim.alphaMin()) / Math.log(1 - sim.alphaDecay()));
  sim.tick(ticks);
  const d3Ms = performance.now() - t0;
  return { ours: oursMs, d3: d3Ms, ticks, spread: ours.connectedRadius };
}

function frameBench() {
  const { graph, input } = prepared(5000, 15000);
  const { positions } = layoutGraph(input);
  const canvas = document.createElement("canvas");
  canvas.width = 1280;
  canvas.height = 800;
  document.body.appendChild(canvas);
  const ctx = canvas.getContext("2d")!;
  const scene = { graph, positions, visible: null, hiddenEdgeTypes: new Set<string>(), background: "#0f0f0f", text: "#e5e5e5" };
  const view = { panX: 0, panY: 0, zoom: 0.5, selected: null, hovered: null };
  const at = new Map(graph.nodes.map((n, i) => [n.key, i]));
  // getImageData waits for the drawing to be done.
  const timed = (draw: () => void) => {
    const times: number[] = [];
    for (let i = 0; i < 25; i++) {
      const t0 = performance.now();
      draw();
      ctx.getImageData(0, 0, 1, 1);
      times.push(performance.now() - t0);
    }
    return times.sort((a, b) => a - b)[12];
  };
  const ours = timed(() => drawScene(ctx, scene, view, 1280, 800, 1));
  const selected = timed(() => drawScene(ctx, scene, { ...view, selected: graph.nodes[0].key }, 1280, 800, 1));
  const bare = timed(() => {
    ctx.setTransform(0.5, 0, 0, 0.5, 640, 400);
    const lines = new Path2D();
    for (const e of graph.edges) {
      const a = at.get(e.source)!, b = at.get(e.target)!;
      lines.moveTo(positions[2 * a], positions[2 * a + 1]);
      lines.lineTo(positions[2 * b], positions[2 * b + 1]);
    }
    ctx.stroke(lines);
    const discs = new Path2D();
    for (let i = 0; i < graph.nodes.length; i++) {
      discs.moveTo(positions[2 * i] + 4, positions[2 * i + 1]);
      discs.arc(positions[2 * i], positions[2 * i + 1], 4, 0, 2 * Math.PI);
    }
    ctx.fill(discs);
  });
  // The view's frames while the user pans, hovers and turns the wheel.
  const painter = new GraphPainter((w, h) => Object.assign(document.createElement("canvas"), { width: w, height: h }));
  painter.paint(ctx, scene, view, 1280, 800, 1);
  let step = 0;
  const pan = timed(() => painter.paint(ctx, scene, { ...view, panX: (step++ % 50) * 4 }, 1280, 800, 1));
  const hover = timed(() => painter.paint(ctx, scene, { ...view, panX: (step++ % 50) * 4, hovered: graph.nodes[step % graph.nodes.length].key }, 1280, 800, 1));
  const stretched = timed(() => painter.paint(ctx, scene, { ...view, zoom: 0.5 * (1 + (step++ % 10) / 20) }, 1280, 800, 1, true));
  // The layer's own drawing, twice as wide and high as the view.
  const layer = timed(() => { painter.reset(); painter.paint(ctx, scene, view, 1280, 800, 1); });
  const webgl = glBench(graph, positions, () => timed(() => drawScene(ctx, scene, view, 1280, 800, 1)));
  return { ours, selected, bare, pan, hover, stretched, layer, webgl, nodes: graph.nodes.length, edges: graph.edges.length };
}

// The view's frame (nothing selected: lines at 0.35 and discs at 0.85 of
// their colours) in each WebGL form: in full (the data made, sent, drawn
// and read back) and panned (two uniforms changed, drawn, read back),
// each followed by the 2D full drawing again, so the two share the
// machine's moments.
function glBench(graph: ReturnType<typeof buildGraph>, positions: Float64Array, full2d: () => number) {
  const at = new Map(graph.nodes.map((n, i) => [n.key, i]));
  const g: GlGraph = {
    positions,
    source: Int32Array.from(graph.edges, (e) => at.get(e.source)!),
    target: Int32Array.from(graph.edges, (e) => at.get(e.target)!),
    radius: Float32Array.from(graph.nodes, (n) => nodeRadius(n.degree, 1)),
    nodeColor: Uint32Array.from(graph.nodes, (n) => packColor(nodeColor(n.ref.type), 0.85)),
    lineColor: Uint32Array.from(graph.edges, (e) => packColor(edgeColor(e.edgeType), 0.35)),
  };
  const view = { panX: 0, panY: 0, zoom: 0.5 };
  const background: [number, number, number] = [15 / 255, 15 / 255, 15 / 255];
  const out: Record<string, { full: number; pan: number; full2d: number; centre: number[] }> = {};
  for (const form of ["instanced", "bare"] as const) {
    const canvas = Object.assign(document.createElement("canvas"), { width: 1280, height: 800 });
    document.body.appendChild(canvas);
    const gl = GlFrame.create(canvas, form);
    if (!gl) return null;
    const timed = (draw: () => void) => {
      const times: number[] = [];
      for (let i = 0; i < 25; i++) {
        const t0 = performance.now();
        draw();
        gl.pixel(0, 0);
        times.push(performance.now() - t0);
      }
      return times.sort((a, b) => a - b)[12];
    };
    gl.set(g);
    gl.draw(view, 1280, 800, 1, background);
    gl.pixel(0, 0);
    const full = timed(() => { gl.set(g); gl.draw(view, 1280, 800, 1, background); });
    let step = 0;
    const pan = timed(() => gl.draw({ ...view, panX: (step++ % 50) * 4 }, 1280, 800, 1, background));
    gl.draw(view, 1280, 800, 1, background);
    // The busiest node's disc lies somewhere: its centre pixel shows the
    // drawing happened (not the background).
    const busiest = graph.nodes.reduce((best, n, i) => (n.degree > graph.nodes[best].degree ? i : best), 0);
    const centre = gl.pixel(Math.round(640 + 0.5 * positions[2 * busiest]), Math.round(400 + 0.5 * positions[2 * busiest + 1]));
    canvas.remove();
    out[form] = { full, pan, full2d: full2d(), centre };
  }
  return out;
}

declare global {
  interface Window { runGraphBench(): unknown }
}
window.runGraphBench = () => ({ layout: layoutBench(), frame: frameBench() });
