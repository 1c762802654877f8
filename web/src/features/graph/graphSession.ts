// The link graph's model: the graph built from the workspace index and laid
// out in a worker (once per change of the index or of the template and
// workflow switches), the filters that pick what is shown, and where the
// view stands (pan, zoom, the selected node), kept in the page state.
import { createMemo, createSignal } from "solid-js";
import type { WorkspaceIndex } from "../../core/workspace/fileIndex";
import { usePageState } from "../../core/pageState";
import { buildGraph, visibleNodes, type Graph } from "./model";
import { LAYOUT_FAILED, LAYOUT_SUPERSEDED, LayoutWorker } from "./layoutClient";
import { clampZoom, neighbours } from "./draw";
import { graphState, type GraphPageState } from "./state";

export const ARRANGING = "Arranging nodes…";
export const COMPUTING = "Computing layout…";
const STEP_PAUSE_MS = 50;
const GLIDE_MS = 400;
const SELECTED_OFFSET_X = 150;
// How far an arrow key pans.
const PAN_STEP = 40;

const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
const toggled = (list: readonly string[], item: string) => (list.includes(item) ? list.filter((x) => x !== item) : [...list, item]);

export function graphSession(index: WorkspaceIndex, size: () => { width: number; height: number }) {
  const pages = usePageState();
  const st = () => pages.get(graphState);
  const set = (patch: Partial<GraphPageState>) => pages.set(graphState, patch);

  const [graph, setGraph] = createSignal<Graph | null>(null);
  const [positions, setPositions] = createSignal<Float64Array | null>(null);
  const [progress, setProgress] = createSignal<string | null>(ARRANGING);
  const [failure, setFailure] = createSignal<string | null>(null);
  let closed = false;
  let build = 0;
  const worker = new LayoutWorker();

  // A rebuild started while another runs wins: every step checks it is
  // still the newest.
  async function rebuild() {
    const mine = ++build;
    const current = () => mine === build && !closed;
    setFailure(null);
    setProgress(ARRANGING);
    await pause(STEP_PAUSE_MS);
    if (!current()) return;
    try {
      await index.load();
      if (!current()) return;
      const g = buildGraph({ nodes: index.nodes(), edges: index.edges() }, { templates: st().templates, workflows: st().workflows });
      setProgress(COMPUTING);
      await pause(STEP_PAUSE_MS);
      if (!current()) return;
      const at = new Map(g.nodes.map((n, i) => [n.key, i]));
      const result = await worker.run({
        nodes: g.nodes.map((n) => ({ key: n.key, degree: n.degree })),
        edges: g.edges.map((e) => [at.get(e.source)!, at.get(e.target)!] as const),
      });
      if (!current()) return;
      setGraph(g);
      setPositions(result.positions);
      setProgress(null);
    } catch (e) {
      if (!current() || (e instanceof Error && e.message === LAYOUT_SUPERSEDED)) return;
      setProgress(null);
      setFailure(e instanceof Error && e.message === LAYOUT_FAILED ? LAYOUT_FAILED : "The graph could not be built from the index.");
    }
  }

  // Panning changes the page state too; it must not make new filter
  // results (nor a new scene, which is drawn in full).
  const filters = createMemo(() => {
    const s = st();
    return { search: s.search, hiddenEdgeTypes: s.hiddenEdgeTypes, hiddenNodeTypes: s.hiddenNodeTypes, hiddenNodeKeys: s.hiddenNodeKeys };
  }, undefined, { equals: (a, b) => JSON.stringify(a) === JSON.stringify(b) });
  const visible = createMemo(() => {
    const g = graph();
    return g ? visibleNodes(g, filters()) : null;
  });
  // Zooms keeping the point under the pointer where it is.
  function zoomAt(factor: number, x = size().width / 2, y = size().height / 2) {
    const s = st();
    const zoom = clampZoom(s.zoom * factor);
    if (zoom === s.zoom) return;
    const cx = x - size().width / 2;
    const cy = y - size().height / 2;
    set({ zoom, panX: cx - ((cx - s.panX) * zoom) / s.zoom, panY: cy - ((cy - s.panY) * zoom) / s.zoom });
  }

  // Selecting glides the view so that the node sits right of the centre.
  let glide = 0;
  function select(key: string) {
    set({ selected: key });
    const g = graph();
    const p = positions();
    const i = g?.nodes.findIndex((n) => n.key === key) ?? -1;
    if (!g || !p || i < 0) return;
    const from = { x: st().panX, y: st().panY };
    const to = { x: SELECTED_OFFSET_X - p[2 * i] * st().zoom, y: -p[2 * i + 1] * st().zoom };
    const start = performance.now();
    cancelAnimationFrame(glide);
    const stepGlide = (now: number) => {
      const t = Math.min(1, (now - start) / GLIDE_MS);
      const ease = 1 - Math.pow(1 - t, 3);
      set({ panX: from.x + (to.x - from.x) * ease, panY: from.y + (to.y - from.y) * ease });
      if (t < 1 && !closed) glide = requestAnimationFrame(stepGlide);
    };
    glide = requestAnimationFrame(stepGlide);
  }

  const pan = (dx: number, dy: number) => set({ panX: st().panX + dx * PAN_STEP, panY: st().panY + dy * PAN_STEP });
  function setSwitch(name: "templates" | "workflows", value: boolean) {
    set({ [name]: value });
    void rebuild();
  }
  const toggleNodeType = (type: string) => set({ hiddenNodeTypes: toggled(st().hiddenNodeTypes, type) });
  const toggleEdgeType = (type: string) => set({ hiddenEdgeTypes: toggled(st().hiddenEdgeTypes, type) });
  const hideNode = (key: string) => set({ hiddenNodeKeys: [...st().hiddenNodeKeys, key], selected: null });
  const showNode = (key: string) => set({ hiddenNodeKeys: st().hiddenNodeKeys.filter((k) => k !== key) });
  // Enter in the search selects the first node it shows.
  function selectFirst() {
    const first = graph()?.nodes.find((n) => visible()?.has(n.key));
    if (first) select(first.key);
  }

  const selectedNode = () => graph()?.nodes.find((n) => n.key === st().selected) ?? null;
  const selectedNeighbours = createMemo(() => {
    const g = graph();
    const key = st().selected;
    if (!g || !key) return [];
    const near = neighbours(g, key);
    return g.nodes.filter((n) => near.has(n.key));
  });
  const shownCount = () => visible()?.size ?? graph()?.nodes.length ?? 0;

  // Builds the graph and again on every change of the index; the returned
  // function stops.
  function start(): () => void {
    const off = index.subscribe(() => void rebuild());
    void rebuild();
    return () => {
      closed = true;
      off();
      worker.stop();
      cancelAnimationFrame(glide);
    };
  }

  return {
    st, set, graph, positions, progress, failure, rebuild, filters, visible, zoomAt, select, pan, setSwitch,
    toggleNodeType, toggleEdgeType, hideNode, showNode, selectFirst, selectedNode, selectedNeighbours, shownCount, start,
  };
}
