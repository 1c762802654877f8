// Drawing the graph on a canvas: the background, the edges, the nodes and
// their labels, from the layout's places and the view's state. Lines and
// discs of one look are drawn as one path each, so a frame of thousands of
// nodes is a few dozen fills and strokes.
import { edgeColor, nodeColor, type Graph } from "./model";

export const ZOOM_MIN = 0.1;
export const ZOOM_MAX = 5;

export interface ViewState {
  panX: number;
  panY: number;
  zoom: number;
  selected: string | null;
  hovered: string | null;
}

export interface Scene {
  graph: Graph;
  // x and y of node i at 2i and 2i + 1, in the order of graph.nodes.
  positions: Float64Array;
  // The nodes the filters keep; null keeps all.
  visible: Set<string> | null;
  hiddenEdgeTypes: ReadonlySet<string>;
  background: string;
  text: string;
}

export const clampZoom = (z: number) => Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, z));
export const nodeRadius = (degree: number, zoom: number) => Math.max(3, Math.min(12, 2 + 0.8 * degree)) / zoom;

// The node under a point of the canvas (CSS pixels), the nearest one within
// max(1.5 r, 8 / zoom) of its centre.
export function nodeAt(scene: Scene, view: ViewState, width: number, height: number, px: number, py: number): string | null {
  const wx = (px - width / 2 - view.panX) / view.zoom;
  const wy = (py - height / 2 - view.panY) / view.zoom;
  let best: string | null = null;
  let bestD = Infinity;
  scene.graph.nodes.forEach((n, i) => {
    const d = Math.hypot(scene.positions[2 * i] - wx, scene.positions[2 * i + 1] - wy);
    const reach = Math.max(1.5 * nodeRadius(n.degree, view.zoom), 8 / view.zoom);
    if (d <= reach && d < bestD) {
      best = n.key;
      bestD = d;
    }
  });
  return best;
}

export function neighbours(graph: Graph, key: string | null): Set<string> {
  const out = new Set<string>();
  if (!key) return out;
  for (const e of graph.edges) {
    if (e.source === key) out.add(e.target);
    else if (e.target === key) out.add(e.source);
  }
  return out;
}

// Paths grouped by their look and drawn in the order the looks first
// appear. Each group is cut into paths of a few hundred pieces: the
// rasterizer handles many short paths faster than one path of thousands.
const PIECES_PER_PATH = 200;
class Batches {
  // By a number the caller makes from the look (no text built per piece).
  private groups = new Map<number, { style: string; alpha: number; width: number; paths: Path2D[]; count: number }>();
  path(look: number, style: string, alpha: number, width = 0): Path2D {
    let g = this.groups.get(look);
    if (!g) this.groups.set(look, (g = { style, alpha, width, paths: [], count: 0 }));
    if (g.count++ % PIECES_PER_PATH === 0) g.paths.push(new Path2D());
    return g.paths[g.paths.length - 1];
  }
  stroke(ctx: CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D) {
    for (const g of this.groups.values()) {
      ctx.globalAlpha = g.alpha;
      ctx.strokeStyle = g.style;
      ctx.lineWidth = g.width;
      for (const p of g.paths) ctx.stroke(p);
    }
  }
  fill(ctx: CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D) {
    for (const g of this.groups.values()) {
      ctx.globalAlpha = g.alpha;
      ctx.fillStyle = g.style;
      for (const p of g.paths) ctx.fill(p);
    }
  }
}

// What a frame needs of a graph, made once per graph: each edge's ends as
// node numbers, small numbers for the types, the colours.
interface Prepared {
  index: Map<string, number>;
  source: Int32Array;
  target: Int32Array;
  edgeType: Int32Array;
  edgeTypes: string[];
  edgeColors: string[];
  nodeType: Int32Array;
  nodeColors: string[];
}
const preparedGraphs = new WeakMap<Graph, Prepared>();
function prepare(graph: Graph): Prepared {
  let p = preparedGraphs.get(graph);
  if (p) return p;
  const index = new Map<string, number>();
  graph.nodes.forEach((n, i) => index.set(n.key, i));
  const edgeTypes: string[] = [];
  const nodeTypes: string[] = [];
  const number = (list: string[], type: string) => {
    const at = list.indexOf(type);
    return at >= 0 ? at : list.push(type) - 1;
  };
  const source = new Int32Array(graph.edges.length);
  const target = new Int32Array(graph.edges.length);
  const edgeType = new Int32Array(graph.edges.length);
  graph.edges.forEach((e, i) => {
    source[i] = index.get(e.source) ?? -1;
    target[i] = index.get(e.target) ?? -1;
    edgeType[i] = number(edgeTypes, e.edgeType);
  });
  const nodeType = new Int32Array(graph.nodes.length);
  graph.nodes.forEach((n, i) => (nodeType[i] = number(nodeTypes, n.ref.type)));
  p = { index, source, target, edgeType, edgeTypes, edgeColors: edgeTypes.map(edgeColor), nodeType, nodeColors: nodeTypes.map(nodeColor) };
  preparedGraphs.set(graph, p);
  return p;
}

const EDGE_ALPHA = [0.05, 0.7, 0.06, 0.35];
const NODE_ALPHA = [0, 1, 0.15, 0.85];

// The world rectangle a canvas of width × height shows, with a margin.
function bounds(view: ViewState, width: number, height: number, margin: number) {
  const zoom = view.zoom;
  return {
    left: (-width / 2 - view.panX) / zoom - margin,
    right: (width / 2 - view.panX) / zoom + margin,
    top: (-height / 2 - view.panY) / zoom - margin,
    bottom: (height / 2 - view.panY) / zoom + margin,
  };
}

// Whether a node's label is drawn, for a node that is not dimmed.
const labelled = (graph: Graph, view: ViewState, key: string, degree: number, selected: string | null, near: Set<string>) =>
  key === selected || key === view.hovered || near.has(key) || (selected === null && view.zoom > 0.6 && degree >= graph.labelThreshold);

const labelFont = (bold: boolean, zoom: number) => (bold ? `bold ${Math.max(8, 11 / zoom)}px system-ui, sans-serif` : `${Math.max(8, 9 / zoom)}px system-ui, sans-serif`);

// The whole frame: background, edges, nodes, labels.
export function drawScene(ctx: CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D, scene: Scene, view: ViewState, width: number, height: number, dpr: number): void {
  const { graph, positions, visible } = scene;
  const prep = prepare(graph);
  const zoom = view.zoom;
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalAlpha = 1;
  ctx.fillStyle = scene.background || "#0f0f0f";
  ctx.fillRect(0, 0, width * dpr, height * dpr);
  ctx.setTransform(dpr * zoom, 0, 0, dpr * zoom, dpr * (width / 2 + view.panX), dpr * (height / 2 + view.panY));

  const kept = (key: string) => visible === null || visible.has(key);
  const selected = view.selected !== null && prep.index.has(view.selected) ? view.selected : null;
  const near = neighbours(graph, selected);
  // What lies outside the canvas is not drawn (labels may reach 60 pixels out).
  const { left, right, top, bottom } = bounds(view, width, height, 60 / zoom);
  const keptNode = visible === null ? null : graph.nodes.map((n) => visible.has(n.key));
  const hiddenTypes = prep.edgeTypes.map((t) => scene.hiddenEdgeTypes.has(t));
  const selectedAt = selected === null ? -1 : prep.index.get(selected)!;

  const lines = new Batches();
  const thin = 0.8 / zoom;
  const thick = 1.5 / zoom;
  for (let i = 0; i < prep.source.length; i++) {
    const type = prep.edgeType[i];
    if (hiddenTypes[type]) continue;
    const a = prep.source[i];
    const b = prep.target[i];
    if (a < 0 || b < 0) continue;
    const ax = positions[2 * a], ay = positions[2 * a + 1], bx = positions[2 * b], by = positions[2 * b + 1];
    if ((ax < left && bx < left) || (ax > right && bx > right) || (ay < top && by < top) || (ay > bottom && by > bottom)) continue;
    const ka = keptNode === null || keptNode[a];
    const kb = keptNode === null || keptNode[b];
    if (!ka && !kb) continue;
    const mine = selectedAt >= 0 && (a === selectedAt || b === selectedAt);
    const look = !ka || !kb ? 0 : mine ? 1 : selectedAt >= 0 ? 2 : 3;
    const path = lines.path(type * 4 + look, prep.edgeColors[type], EDGE_ALPHA[look], mine ? thick : thin);
    path.moveTo(ax, ay);
    path.lineTo(bx, by);
  }
  lines.stroke(ctx);

  const discs = new Batches();
  const labels: { x: number; y: number; text: string; bold: boolean }[] = [];
  let ring: { x: number; y: number; r: number; color: string } | null = null;
  for (let i = 0; i < graph.nodes.length; i++) {
    const x = positions[2 * i];
    const y = positions[2 * i + 1];
    if (x < left || x > right || y < top || y > bottom) continue;
    const n = graph.nodes[i];
    const r = nodeRadius(n.degree, zoom);
    const isSelected = i === selectedAt;
    const isHovered = n.key === view.hovered;
    const color = prep.nodeColors[prep.nodeType[i]];
    const type = prep.nodeType[i] * 4;
    const isKept = keptNode === null || keptNode[i];
    if (!isKept && !isSelected && !isHovered) {
      const path = discs.path(type, color, 0.08);
      path.moveTo(x + 0.6 * r, y);
      path.arc(x, y, 0.6 * r, 0, 2 * Math.PI);
      continue;
    }
    const dimmed = !isKept || (selectedAt >= 0 && !isSelected && !near.has(n.key));
    const look = isSelected || isHovered ? 1 : dimmed ? 2 : 3;
    const shown = isSelected ? 1.8 * r : isHovered ? 1.5 * r : r;
    const path = discs.path(type + look, color, NODE_ALPHA[look]);
    path.moveTo(x + shown, y);
    path.arc(x, y, shown, 0, 2 * Math.PI);
    if (isSelected) ring = { x, y, r: 2.2 * r, color };
    if (dimmed && !isSelected && !isHovered) continue;
    if (labelled(graph, view, n.key, n.degree, selected, near)) labels.push({ x, y: y - (r + 3 / zoom), text: n.label, bold: isSelected });
  }
  discs.fill(ctx);
  if (ring) {
    const { x, y, r, color } = ring;
    ctx.globalAlpha = 0.4;
    ctx.strokeStyle = color;
    ctx.lineWidth = 1.5 / zoom;
    ctx.beginPath();
    ctx.arc(x, y, r, 0, 2 * Math.PI);
    ctx.stroke();
  }

  ctx.globalAlpha = 1;
  ctx.fillStyle = scene.text || "#e5e5e5";
  ctx.textAlign = "center";
  ctx.textBaseline = "bottom";
  for (const bold of [false, true]) {
    ctx.font = labelFont(bold, zoom);
    for (const l of labels) if (l.bold === bold) ctx.fillText(l.text, l.x, l.y);
  }
}

// The hovered node drawn over a frame that was drawn without it: its disc
// at one and a half times its radius, fully opaque, and its label. The
// selected node is drawn as selected already and gets nothing more.
export function drawHover(ctx: CanvasRenderingContext2D, scene: Scene, view: ViewState, width: number, height: number, dpr: number): void {
  const { graph, positions, visible } = scene;
  const prep = prepare(graph);
  const i = view.hovered === null ? undefined : prep.index.get(view.hovered);
  const selected = view.selected !== null && prep.index.has(view.selected) ? view.selected : null;
  if (i === undefined || view.hovered === selected) return;
  const zoom = view.zoom;
  const n = graph.nodes[i];
  const x = positions[2 * i];
  const y = positions[2 * i + 1];
  const r = nodeRadius(n.degree, zoom);
  ctx.setTransform(dpr * zoom, 0, 0, dpr * zoom, dpr * (width / 2 + view.panX), dpr * (height / 2 + view.panY));
  ctx.globalAlpha = 1;
  ctx.fillStyle = prep.nodeColors[prep.nodeType[i]];
  ctx.beginPath();
  ctx.arc(x, y, 1.5 * r, 0, 2 * Math.PI);
  ctx.fill();
  // A label the frame drew already is not drawn twice.
  const near = neighbours(graph, selected);
  const unhovered = { ...view, hovered: null };
  const dimmed = (visible !== null && !visible.has(n.key)) || (selected !== null && !near.has(n.key));
  if (!dimmed && labelled(graph, unhovered, n.key, n.degree, selected, near)) return;
  ctx.fillStyle = scene.text || "#e5e5e5";
  ctx.textAlign = "center";
  ctx.textBaseline = "bottom";
  ctx.font = labelFont(false, zoom);
  ctx.fillText(n.label, x, y - (r + 3 / zoom));
}
