// The link graph: the workspace index drawn as a network on a canvas that
// the user pans, zooms, filters and searches, with a preview of the
// selected node. The layout runs in a worker once per change of the index
// (or of the template and workflow switches); filters only redraw.
import { For, Show, createEffect, createMemo, createSignal, onCleanup, onMount } from "solid-js";
import { useOptionalWorkspace } from "../../core/workspace/context";
import type { WorkspaceIndex } from "../../core/workspace/fileIndex";
import { usePageState } from "../../core/pageState";
import { navigate } from "../../core/router/location";
import { filePath } from "../../core/model/fileKinds";
import { EDGE_TYPES, NODE_TYPES, buildGraph, edgeColor, edgeTypeLabel, hiddenNodeLabel, nodeColor, nodeTypeLabel, visibleNodes, type Graph } from "./model";
import { LAYOUT_FAILED, LAYOUT_SUPERSEDED, LayoutWorker } from "./layoutClient";
import { clampZoom, neighbours, nodeAt, type Scene, type ViewState } from "./draw";
import { GraphPainter, ZOOM_REST_MS } from "./painter";
import { graphState, type GraphPageState } from "./state";
import "./graph.css";

export const ARRANGING = "Arranging nodes…";
export const COMPUTING = "Computing layout…";
const STEP_PAUSE_MS = 50;
const GLIDE_MS = 400;
const SELECTED_OFFSET_X = 150;

export default function GraphView() {
  const runtime = useOptionalWorkspace();
  return (
    <Show when={runtime} fallback={<p class="graph-state" role="status">The graph needs an open workspace.</p>}>
      {(r) => <GraphScreen index={r().services.index} />}
    </Show>
  );
}

const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
const themeColor = (name: string) => getComputedStyle(document.documentElement).getPropertyValue(name).trim();

function GraphScreen(props: { index: WorkspaceIndex }) {
  const pages = usePageState();
  const st = () => pages.get(graphState);
  const set = (patch: Partial<GraphPageState>) => pages.set(graphState, patch);

  const [graph, setGraph] = createSignal<Graph | null>(null);
  const [positions, setPositions] = createSignal<Float64Array | null>(null);
  const [progress, setProgress] = createSignal<string | null>(ARRANGING);
  const [failure, setFailure] = createSignal<string | null>(null);
  const [hovered, setHovered] = createSignal<string | null>(null);
  const [size, setSize] = createSignal({ width: 0, height: 0 });
  let canvas!: HTMLCanvasElement;
  let box!: HTMLDivElement;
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
      await props.index.load();
      if (!current()) return;
      const g = buildGraph({ nodes: props.index.nodes(), edges: props.index.edges() }, { templates: st().templates, workflows: st().workflows });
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
  const view = (): ViewState => ({ panX: st().panX, panY: st().panY, zoom: st().zoom, selected: st().selected, hovered: hovered() });
  // One scene per change of what the layer shows (the painter keeps its
  // layer while the scene is the same object).
  const scene = createMemo((): Scene | null => {
    const g = graph();
    const p = positions();
    if (!g || !p) return null;
    return {
      graph: g, positions: p, visible: visible(), hiddenEdgeTypes: new Set(filters().hiddenEdgeTypes),
      background: themeColor("--fg-bg-primary"), text: themeColor("--fg-fg-primary"),
    };
  });

  // One drawing per animation frame at most, when something changed. While
  // the wheel turns the kept layer is stretched; once it rests the layer is
  // drawn again at the new zoom.
  const painter = new GraphPainter((w, h) => Object.assign(document.createElement("canvas"), { width: w, height: h }));
  let frame = 0;
  let wheelRest = 0;
  let zooming = false;
  function redraw() {
    if (frame || closed) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      const s = scene();
      const { width, height } = size();
      const ctx = canvas.getContext("2d");
      if (!s || !ctx || !width || !height) return;
      canvas.dataset.frame = painter.paint(ctx, s, view(), width, height, window.devicePixelRatio || 1, zooming);
      canvas.dataset.drawn = String(s.graph.nodes.length);
    });
  }
  createEffect(() => {
    scene();
    view();
    size();
    redraw();
  });

  function resize() {
    const rect = box.getBoundingClientRect();
    const dpr = window.devicePixelRatio || 1;
    canvas.width = Math.round(rect.width * dpr);
    canvas.height = Math.round(rect.height * dpr);
    setSize({ width: rect.width, height: rect.height });
  }

  // Pan by dragging the background; a press and release in place is a click.
  let drag: { x: number; y: number; panX: number; panY: number; moved: boolean } | null = null;
  const local = (e: MouseEvent) => {
    const r = canvas.getBoundingClientRect();
    return [e.clientX - r.left, e.clientY - r.top] as const;
  };
  const hit = (e: MouseEvent) => {
    const s = scene();
    if (!s) return null;
    const [x, y] = local(e);
    return nodeAt(s, view(), size().width, size().height, x, y);
  };
  function onPointerDown(e: PointerEvent) {
    if (e.button !== 0) return;
    canvas.setPointerCapture(e.pointerId);
    drag = { x: e.clientX, y: e.clientY, panX: st().panX, panY: st().panY, moved: false };
  }
  function onPointerMove(e: PointerEvent) {
    if (drag) {
      const dx = e.clientX - drag.x;
      const dy = e.clientY - drag.y;
      if (Math.abs(dx) + Math.abs(dy) > 3) drag.moved = true;
      if (drag.moved) set({ panX: drag.panX + dx, panY: drag.panY + dy });
      return;
    }
    const key = hit(e);
    if (key !== hovered()) setHovered(key);
    canvas.style.cursor = key ? "pointer" : "grab";
  }
  function onPointerUp(e: PointerEvent) {
    const was = drag;
    drag = null;
    if (!was || was.moved) return;
    const key = hit(e);
    if (key) select(key);
    else set({ selected: null });
  }
  function onWheel(e: WheelEvent) {
    e.preventDefault();
    const [x, y] = local(e);
    zooming = true;
    clearTimeout(wheelRest);
    wheelRest = window.setTimeout(() => {
      zooming = false;
      redraw();
    }, ZOOM_REST_MS);
    zoomAt(e.deltaY < 0 ? 1.1 : 0.9, x, y);
  }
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

  function onKeyDown(e: KeyboardEvent) {
    const step = 40;
    const moves: Record<string, [number, number]> = { ArrowLeft: [step, 0], ArrowRight: [-step, 0], ArrowUp: [0, step], ArrowDown: [0, -step] };
    if (moves[e.key]) set({ panX: st().panX + moves[e.key][0], panY: st().panY + moves[e.key][1] });
    else if (e.key === "+" || e.key === "=") zoomAt(1.1);
    else if (e.key === "-") zoomAt(0.9);
    else if (e.key === "Escape") set({ selected: null });
    else return;
    e.preventDefault();
  }

  const toggle = (list: readonly string[], item: string) => (list.includes(item) ? list.filter((x) => x !== item) : [...list, item]);
  function setSwitch(name: "templates" | "workflows", value: boolean) {
    set({ [name]: value });
    void rebuild();
  }
  function searchKey(e: KeyboardEvent) {
    if (e.key !== "Enter") return;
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

  onMount(() => {
    resize();
    const observer = new ResizeObserver(() => resize());
    observer.observe(box);
    const off = props.index.subscribe(() => void rebuild());
    void rebuild();
    onCleanup(() => {
      observer.disconnect();
      off();
    });
  });
  onCleanup(() => {
    closed = true;
    worker.stop();
    cancelAnimationFrame(frame);
    cancelAnimationFrame(glide);
    clearTimeout(wheelRest);
  });

  return (
    <section class="graph-screen" data-view="GraphView" aria-label="Link graph">
      <div class="graph-toolbar" role="toolbar" aria-label="Graph">
        <input type="search" class="graph-search" aria-label="Search the graph" placeholder="Search nodes"
          value={st().search} onInput={(e) => set({ search: e.currentTarget.value })} onKeyDown={searchKey} />
        <button type="button" onClick={() => zoomAt(0.9)} aria-label="Zoom out">−</button>
        <span class="graph-zoom" aria-live="polite">{Math.round(st().zoom * 100)}%</span>
        <button type="button" onClick={() => zoomAt(1.1)} aria-label="Zoom in">+</button>
        <button type="button" onClick={() => set({ zoom: 1 })}>Reset zoom</button>
        <Show when={graph()}>
          {(g) => (
            <span class="graph-stats" data-graph-stats>
              {`${shownCount()} of ${g().stats.nodeCount} nodes · ${g().stats.edgeCount} links · ${g().stats.orphanCount} unconnected`}
            </span>
          )}
        </Show>
      </div>
      <div class="graph-body">
        <details class="graph-filters">
          <summary>Filters</summary>
          <fieldset>
            <legend>Hide</legend>
            <label><input type="checkbox" checked={st().templates} onChange={(e) => setSwitch("templates", e.currentTarget.checked)} /> Templates</label>
            <label><input type="checkbox" checked={st().workflows} onChange={(e) => setSwitch("workflows", e.currentTarget.checked)} /> Workflows</label>
          </fieldset>
          <fieldset>
            <legend>Kinds of nodes</legend>
            <For each={NODE_TYPES}>
              {(type) => (
                <label>
                  <input type="checkbox" checked={!st().hiddenNodeTypes.includes(type)} onChange={() => set({ hiddenNodeTypes: toggle(st().hiddenNodeTypes, type) })} />
                  <span class="graph-swatch" style={{ background: nodeColor(type) }} /> {nodeTypeLabel(type)}
                </label>
              )}
            </For>
          </fieldset>
          <fieldset>
            <legend>Kinds of links</legend>
            <For each={EDGE_TYPES}>
              {(type) => (
                <label>
                  <input type="checkbox" checked={!st().hiddenEdgeTypes.includes(type)} onChange={() => set({ hiddenEdgeTypes: toggle(st().hiddenEdgeTypes, type) })} />
                  <span class="graph-swatch graph-swatch-line" style={{ background: edgeColor(type) }} /> {edgeTypeLabel(type)}
                </label>
              )}
            </For>
          </fieldset>
          <Show when={st().hiddenNodeKeys.length}>
            <fieldset>
              <legend>Hidden nodes</legend>
              <For each={st().hiddenNodeKeys}>
                {(key) => (
                  <div class="graph-hidden-node">
                    <span>{hiddenNodeLabel(key, graph())}</span>
                    <button type="button" onClick={() => set({ hiddenNodeKeys: st().hiddenNodeKeys.filter((k) => k !== key) })}>Show</button>
                  </div>
                )}
              </For>
            </fieldset>
          </Show>
        </details>
        <div class="graph-canvas-box" ref={box}>
          <canvas ref={canvas} class="graph-canvas" tabindex="0" role="img"
            aria-label={graph() ? `Graph of ${graph()!.stats.nodeCount} nodes and ${graph()!.stats.edgeCount} links. Drag to pan, the wheel or + and − to zoom, arrows to move.` : "Graph"}
            onPointerDown={onPointerDown} onPointerMove={onPointerMove} onPointerUp={onPointerUp}
            onPointerLeave={() => setHovered(null)} onWheel={onWheel} onKeyDown={onKeyDown} />
          <Show when={progress()}>{(p) => <p class="graph-progress" role="status" aria-live="polite">{p()}</p>}</Show>
          <Show when={failure()}>
            {(f) => (
              <div class="graph-failure" role="alert">
                <p>{f()}</p>
                <button type="button" onClick={() => void rebuild()}>Try again</button>
              </div>
            )}
          </Show>
          <Show when={!progress() && !failure() && graph()?.nodes.length === 0}>
            <p class="graph-progress" role="status">Nothing to draw yet: notes, tags and folders show here once they exist.</p>
          </Show>
        </div>
        <Show when={selectedNode()}>
          {(n) => (
            <aside class="graph-preview" aria-label="Selected node" data-selected={n().key}>
              <header>
                <span class="graph-swatch" style={{ background: nodeColor(n().ref.type) }} />
                <span class="graph-preview-type">{nodeTypeLabel(n().ref.type)}</span>
                <button type="button" aria-label="Close the preview" onClick={() => set({ selected: null })}>×</button>
              </header>
              <h3>{n().label}</h3>
              <p>{n().degree === 1 ? "1 link" : `${n().degree} links`}</p>
              <div class="graph-preview-actions">
                <Show when={n().ref.type === "note"}>
                  <button type="button" class="primary" onClick={() => navigate(filePath({ id: n().ref.id, format: n().format }))}>Open</button>
                </Show>
                <Show when={n().ref.type === "note" || n().ref.type === "folder"}><a href="/desk?tab=files&from=graph">Show on the Desk</a></Show>
                <Show when={n().ref.type === "tag"}><a href="/desk?tab=tags&from=graph">Show on the Desk</a></Show>
                <button type="button" onClick={() => set({ hiddenNodeKeys: [...st().hiddenNodeKeys, n().key], selected: null })}>Hide this node</button>
              </div>
              <Show when={selectedNeighbours().length}>
                <h4>Linked</h4>
                <ul>
                  <For each={selectedNeighbours().slice(0, 50)}>
                    {(m) => <li><button type="button" class="graph-link" onClick={() => select(m.key)}>{m.label}</button> <span>{nodeTypeLabel(m.ref.type)}</span></li>}
                  </For>
                </ul>
              </Show>
            </aside>
          )}
        </Show>
      </div>
    </section>
  );
}
