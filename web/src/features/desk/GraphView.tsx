// The Graph tab ("Graph — how your files connect"): the listed Files as
// nodes on a circle, joined by the links the file index read out of them.
import { For, Show, createMemo, createSignal, onCleanup, onMount } from "solid-js";
import type { WorkspaceIndex } from "../../core/workspace/fileIndex";
import { filePath } from "../../core/workspace/fileKinds";
import type { DeskEntry } from "./listing";

const SIZE = 640;
// Beyond this many nodes the circle is unreadable; the most recent ones show.
const MAX_NODES = 300;

export default function GraphView(props: { index: WorkspaceIndex; files: readonly DeskEntry[] }) {
  const [version, setVersion] = createSignal(0);
  const [failed, setFailed] = createSignal(false);
  onMount(() => {
    const off = props.index.subscribe(() => setVersion((v) => v + 1));
    onCleanup(off);
    props.index.load().then(() => setVersion((v) => v + 1), () => setFailed(true));
  });

  const graph = createMemo(() => {
    version();
    const nodes = [...props.files].sort((a, b) => b.updated - a.updated).slice(0, MAX_NODES);
    const at = new Map<string, { x: number; y: number }>();
    const r = SIZE / 2 - 40;
    nodes.forEach((n, i) => {
      const a = (2 * Math.PI * i) / Math.max(1, nodes.length) - Math.PI / 2;
      at.set(`note:${n.id}`, { x: SIZE / 2 + r * Math.cos(a), y: SIZE / 2 + r * Math.sin(a) });
    });
    const edges = props.index.state === "ready"
      ? props.index.edges().filter((e) => e.source !== e.target && at.has(e.source) && at.has(e.target))
      : [];
    return { nodes, at, edges };
  });

  return (
    <section class="desk-graph" aria-labelledby="desk-graph-heading">
      <h2 id="desk-graph-heading">Graph — how your files connect</h2>
      <Show when={!failed()} fallback={<p class="desk-error" role="alert">The graph could not be built.</p>}>
        <Show when={graph().nodes.length > 0} fallback={<div class="desk-empty"><p>No files yet</p></div>}>
          <svg viewBox={`0 0 ${SIZE} ${SIZE}`} role="img" aria-label={`${graph().nodes.length} files, ${graph().edges.length} links`}>
            <For each={graph().edges}>{(e) => {
              const a = graph().at.get(e.source)!, b = graph().at.get(e.target)!;
              return <line class="desk-graph-edge" x1={a.x} y1={a.y} x2={b.x} y2={b.y} data-edge={`${e.source}>${e.target}`} />;
            }}</For>
            <For each={graph().nodes}>{(n) => {
              const p = graph().at.get(`note:${n.id}`)!;
              return (
                <a href={filePath({ id: n.id, format: n.format })} data-node={n.id}>
                  <circle class="desk-graph-node" cx={p.x} cy={p.y} r={6} />
                  <text class="desk-graph-label" x={p.x + 9} y={p.y + 4}>{n.title}</text>
                </a>
              );
            }}</For>
          </svg>
        </Show>
      </Show>
    </section>
  );
}
