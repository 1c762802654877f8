// Split panes of one workspace: a tree of leaves and splits, in memory.
export type PaneNode =
  | { kind: "leaf"; id: string; path: string }
  | { kind: "split"; id: string; dir: "row" | "column"; ratio: number; children: [PaneNode, PaneNode] };

export interface PaneLayout {
  root: PaneNode;
  activeId: string;
  counter: number; // shared by panes and splits; only grows
}

export function resetPanes(path = "/", counter = 0): PaneLayout {
  const id = `pane-${counter + 1}`;
  return { root: { kind: "leaf", id, path }, activeId: id, counter: counter + 1 };
}

export function leaves(node: PaneNode): Extract<PaneNode, { kind: "leaf" }>[] {
  return node.kind === "leaf" ? [node] : [...leaves(node.children[0]), ...leaves(node.children[1])];
}

function mapNode(node: PaneNode, f: (n: PaneNode) => PaneNode | null): PaneNode {
  const own = f(node);
  if (own) return own;
  if (node.kind === "leaf") return node;
  return { ...node, children: [mapNode(node.children[0], f), mapNode(node.children[1], f)] };
}

export function splitPane(l: PaneLayout, path: string, dir: "row" | "column", paneId = l.activeId): PaneLayout {
  if (!leaves(l.root).some((x) => x.id === paneId)) return l;
  const splitId = `split-${l.counter + 1}`;
  const leafId = `pane-${l.counter + 2}`;
  const root = mapNode(l.root, (n) => (n.kind === "leaf" && n.id === paneId
    ? { kind: "split", id: splitId, dir, ratio: 0.5, children: [n, { kind: "leaf", id: leafId, path }] }
    : null));
  return { root, activeId: leafId, counter: l.counter + 2 };
}

export function closePane(l: PaneLayout, paneId: string): PaneLayout {
  if (l.root.kind === "leaf") return l;
  let found = false;
  const lift = (n: PaneNode): PaneNode => {
    if (n.kind === "leaf") return n;
    const [a, b] = n.children;
    if (a.kind === "leaf" && a.id === paneId) { found = true; return b; }
    if (b.kind === "leaf" && b.id === paneId) { found = true; return a; }
    return { ...n, children: [lift(a), lift(b)] };
  };
  const root = lift(l.root);
  if (!found) return l;
  const all = leaves(root);
  return { ...l, root, activeId: all.some((x) => x.id === l.activeId) ? l.activeId : all[0].id };
}

export function focusNext(l: PaneLayout): PaneLayout {
  const all = leaves(l.root);
  if (all.length < 2) return l;
  const i = all.findIndex((x) => x.id === l.activeId);
  return { ...l, activeId: all[(i + 1) % all.length].id };
}

export function setRatio(l: PaneLayout, splitId: string, ratio: number): PaneLayout {
  const r = Math.min(0.85, Math.max(0.15, ratio));
  return { ...l, root: mapNode(l.root, (n) => (n.kind === "split" && n.id === splitId ? { ...n, ratio: r } : null)) };
}

export function setPanePath(l: PaneLayout, paneId: string, path: string): PaneLayout {
  return { ...l, root: mapNode(l.root, (n) => (n.kind === "leaf" && n.id === paneId ? { ...n, path } : null)) };
}

export function openInPane(l: PaneLayout, path: string): PaneLayout {
  const showing = leaves(l.root).find((x) => x.path === path);
  return showing ? { ...l, activeId: showing.id } : setPanePath(l, l.activeId, path);
}
