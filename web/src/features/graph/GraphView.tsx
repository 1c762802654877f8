// The link graph: the workspace index drawn as a network on a canvas that
// the user pans, zooms, filters and searches, with a preview of the
// selected node. The layout runs in a worker once per change of the index
// (or of the template and workflow switches); filters only redraw.
import { For, Show, createEffect, createMemo, createSignal, onCleanup, onMount } from "solid-js";
import { useOptionalWorkspace } from "../../core/workspace/context";
import { useOptionalTheme } from "../../core/theme/ThemeProvider";
import type { WorkspaceIndex } from "../../core/workspace/fileIndex";
import { navigate } from "../../core/router/location";
import { filePath } from "../../core/model/fileKinds";
import { EDGE_TYPES, NODE_TYPES, edgeColor, edgeTypeLabel, hiddenNodeLabel, nodeColor, nodeTypeLabel } from "./model";
import { nodeAt, type Scene, type ViewState } from "./draw";
import { GraphPainter, ZOOM_REST_MS } from "./painter";
import { graphSession } from "./graphSession";
import "./graph.css";

export default function GraphView() {
  const runtime = useOptionalWorkspace();
  return (
    <Show when={runtime} fallback={<p class="graph-state" role="status">The graph needs an open workspace.</p>}>
      {(r) => <GraphScreen index={r().services.index} />}
    </Show>
  );
}

const themeColor = (name: string) => getComputedStyle(document.documentElement).getPropertyValue(name).trim();

function GraphScreen(props: { index: WorkspaceIndex }) {
  const theme = useOptionalTheme();
  const [hovered, setHovered] = createSignal<string | null>(null);
  const [size, setSize] = createSignal({ width: 0, height: 0 });
  const g = graphSession(props.index, size);
  const { st, set, graph, positions, progress, failure, filters, visible, zoomAt, select, selectedNode, selectedNeighbours, shownCount } = g;
  let canvas!: HTMLCanvasElement;
  let box!: HTMLDivElement;
  let closed = false;

  const view = (): ViewState => ({ panX: st().panX, panY: st().panY, zoom: st().zoom, selected: st().selected, hovered: hovered() });
  // One scene per change of what the layer shows (the painter keeps its
  // layer while the scene is the same object).
  const scene = createMemo((): Scene | null => {
    const g = graph();
    const p = positions();
    if (!g || !p) return null;
    // The theme's own colours, read from its state: a switch (the system's
    // scheme, a theme applied) publishes the state before it paints the
    // page's variables, so they would still give the old colours here.
    const colors = theme?.state().theme.colors;
    return {
      graph: g, positions: p, visible: visible(), hiddenEdgeTypes: new Set(filters().hiddenEdgeTypes),
      background: colors?.bgPrimary ?? themeColor("--fg-bg-primary"), text: colors?.fgPrimary ?? themeColor("--fg-fg-primary"),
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
  function onKeyDown(e: KeyboardEvent) {
    const moves: Record<string, [number, number]> = { ArrowLeft: [1, 0], ArrowRight: [-1, 0], ArrowUp: [0, 1], ArrowDown: [0, -1] };
    if (moves[e.key]) g.pan(...moves[e.key]);
    else if (e.key === "+" || e.key === "=") zoomAt(1.1);
    else if (e.key === "-") zoomAt(0.9);
    else if (e.key === "Escape") set({ selected: null });
    else return;
    e.preventDefault();
  }

  onMount(() => {
    resize();
    const observer = new ResizeObserver(() => resize());
    observer.observe(box);
    const stop = g.start();
    onCleanup(() => {
      observer.disconnect();
      stop();
    });
  });
  onCleanup(() => {
    closed = true;
    cancelAnimationFrame(frame);
    clearTimeout(wheelRest);
  });

  return (
    <section class="graph-screen" data-view="GraphView" aria-label="Link graph">
      <div class="graph-toolbar" role="toolbar" aria-label="Graph">
        <input type="search" class="graph-search" aria-label="Search the graph" placeholder="Search nodes"
          value={st().search} onInput={(e) => set({ search: e.currentTarget.value })} onKeyDown={(e) => { if (e.key === "Enter") g.selectFirst(); }} />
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
            <label><input type="checkbox" checked={st().templates} onChange={(e) => g.setSwitch("templates", e.currentTarget.checked)} /> Templates</label>
            <label><input type="checkbox" checked={st().workflows} onChange={(e) => g.setSwitch("workflows", e.currentTarget.checked)} /> Workflows</label>
          </fieldset>
          <fieldset>
            <legend>Kinds of nodes</legend>
            <For each={NODE_TYPES}>
              {(type) => (
                <label>
                  <input type="checkbox" checked={!st().hiddenNodeTypes.includes(type)} onChange={() => g.toggleNodeType(type)} />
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
                  <input type="checkbox" checked={!st().hiddenEdgeTypes.includes(type)} onChange={() => g.toggleEdgeType(type)} />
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
                    <button type="button" onClick={() => g.showNode(key)}>Show</button>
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
                <button type="button" onClick={() => void g.rebuild()}>Try again</button>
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
                <button type="button" onClick={() => g.hideNode(n().key)}>Hide this node</button>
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
