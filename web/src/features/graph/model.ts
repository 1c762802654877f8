// The link graph built from the workspace index: nodes and edges with the
// template and workflow subtrees left out, degrees, statistics, colours and
// the label threshold; and which nodes the filters and the search keep.
import type { IndexEdge, NodeRef } from "../../core/workspace/fileIndex";
import { TEMPLATES_FOLDER, isBuiltinTemplate, isTemplatesFolder, isWorkflowsFolder } from "../../core/notes/systemIds";

export interface GraphNode {
  key: string;
  ref: NodeRef;
  label: string;
  degree: number;
  // A File's format, for the way to open it.
  format?: string;
}

export interface GraphEdge {
  source: string;
  target: string;
  edgeType: string;
}

export interface GraphStats {
  nodeCount: number;
  edgeCount: number;
  orphanCount: number;
  edgesByType: Record<string, number>;
  avgDegree: number;
}

export interface Graph {
  // In ascending key order, so the same index always lists them alike.
  nodes: GraphNode[];
  edges: GraphEdge[];
  stats: GraphStats;
  labelThreshold: number;
}

export interface GraphSwitches {
  templates: boolean;
  workflows: boolean;
}

export interface IndexView {
  nodes: readonly { ref: NodeRef; title: string; format?: string }[];
  edges: readonly IndexEdge[];
}

export const NODE_COLORS: Record<string, string> = {
  note: "#6366f1", task: "#f59e0b", tag: "#10b981", folder: "#8b5cf6", event: "#ef4444",
  contact: "#06b6d4", conversation: "#ec4899", oruMemory: "#f97316",
};
export const EDGE_COLORS: Record<string, string> = {
  wikilink: "#818cf8", tag: "#34d399", folder: "#a78bfa", "directory-reference": "#a78bfa", "task-link": "#fbbf24",
  "event-link": "#f87171", "date-ref": "#fb923c", attachment: "#94a3b8", subscription: "#2dd4bf", custom: "#cbd5e1", liveref: "#c084fc",
};
export const nodeColor = (type: string) => NODE_COLORS[type] ?? "#94a3b8";
export const edgeColor = (type: string) => EDGE_COLORS[type] ?? "#64748b";

export const NODE_TYPES = ["note", "task", "tag", "folder", "event", "contact", "conversation", "oruMemory"] as const;
export const EDGE_TYPES = ["wikilink", "tag", "folder", "directory-reference", "task-link", "event-link", "date-ref",
  "attachment", "subscription", "custom", "liveref"] as const;

export function nodeTypeLabel(type: string): string {
  if (type === "note") return "File";
  if (type === "oruMemory") return "Oru memory";
  return type ? type[0].toUpperCase() + type.slice(1) : type;
}

// The kinds of links as the filters name them.
const EDGE_TYPE_LABELS: Record<(typeof EDGE_TYPES)[number], string> = {
  wikilink: "Wiki links", tag: "Tags", folder: "Folders", "directory-reference": "Folder references", "task-link": "Task links",
  "event-link": "Event links", "date-ref": "Dates", attachment: "Attachments", subscription: "Subscriptions", custom: "Other links",
  liveref: "Live references",
};
export const edgeTypeLabel = (type: string): string => EDGE_TYPE_LABELS[type as keyof typeof EDGE_TYPE_LABELS] ?? nodeTypeLabel(type);

// A hidden node is left out of the graph, so its name comes from the graph
// when it is there and otherwise from what the key says in words.
export function hiddenNodeLabel(key: string, graph: Graph | null | undefined): string {
  const shown = graph?.nodes.find((n) => n.key === key)?.label;
  if (shown) return shown;
  const { type, id } = refOf(key);
  if (type === "folder" && isTemplatesFolder(id)) return "Templates";
  if (type === "folder" && isWorkflowsFolder(id)) return "Workflows";
  return `${nodeTypeLabel(type)} ${id.slice(0, 6)}`;
}

const keyOf = (ref: NodeRef) => `${ref.type}:${ref.id}`;
const refOf = (key: string): NodeRef => {
  const at = key.indexOf(":");
  return { type: key.slice(0, at), id: key.slice(at + 1) };
};
const byKey = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

// The nodes under the hidden roots: a folder's children are the folders
// and notes joined to it by "folder" edges and the targets of its
// "directory-reference" edges; the walk descends only through folders and
// visits each node once.
function hiddenSubtrees(view: IndexView, switches: GraphSwitches): Set<string> {
  const children = new Map<string, string[]>();
  const child = (parent: string, node: string) => {
    let list = children.get(parent);
    if (!list) children.set(parent, (list = []));
    list.push(node);
  };
  const folders = new Set<string>();
  for (const e of view.edges) {
    for (const k of [e.source, e.target]) if (k.startsWith("folder:")) folders.add(k);
    if (e.edgeType === "folder") {
      // folder → parent folder and note → folder: the source is the child;
      // folder → note: the target is.
      if (e.target.startsWith("folder:")) child(e.target, e.source);
      else if (e.source.startsWith("folder:")) child(e.source, e.target);
    } else if (e.edgeType === "directory-reference" && e.source.startsWith("folder:")) child(e.source, e.target);
  }
  for (const n of view.nodes) if (n.ref.type === "folder") folders.add(keyOf(n.ref));

  const roots: string[] = [];
  for (const key of folders) {
    const id = key.slice("folder:".length);
    if ((switches.templates && (id === TEMPLATES_FOLDER || isTemplatesFolder(id))) || (switches.workflows && isWorkflowsFolder(id))) roots.push(key);
  }
  const hidden = new Set<string>();
  const stack = [...roots];
  while (stack.length) {
    const key = stack.pop()!;
    if (hidden.has(key)) continue;
    hidden.add(key);
    if (!key.startsWith("folder:")) continue;
    for (const c of children.get(key) ?? []) if (!hidden.has(c)) stack.push(c);
  }
  // Built-in templates are templates wherever they are filed.
  if (switches.templates) for (const n of view.nodes) if (n.ref.type === "note" && isBuiltinTemplate(n.ref.id)) hidden.add(keyOf(n.ref));
  return hidden;
}

export function buildGraph(view: IndexView, switches: GraphSwitches): Graph {
  const hidden = hiddenSubtrees(view, switches);
  const titles = new Map<string, string>();
  const formats = new Map<string, string>();
  for (const n of view.nodes) {
    titles.set(keyOf(n.ref), n.title);
    if (n.format) formats.set(keyOf(n.ref), n.format);
  }
  const keys = new Set<string>();
  for (const n of view.nodes) keys.add(keyOf(n.ref));
  const seen = new Set<string>();
  const edges: GraphEdge[] = [];
  for (const e of view.edges) {
    if (hidden.has(e.source) || hidden.has(e.target)) continue;
    const edgeType = e.edgeType || "custom";
    const id = `${e.source}\u0000${e.target}\u0000${edgeType}`;
    if (seen.has(id)) continue;
    seen.add(id);
    edges.push({ source: e.source, target: e.target, edgeType });
    keys.add(e.source);
    keys.add(e.target);
  }
  // The index's order depends on how it was read; the graph's never does.
  edges.sort((a, b) => byKey(a.source, b.source) || byKey(a.target, b.target) || byKey(a.edgeType, b.edgeType));
  const degree = new Map<string, number>();
  for (const e of edges) {
    degree.set(e.source, (degree.get(e.source) ?? 0) + 1);
    degree.set(e.target, (degree.get(e.target) ?? 0) + 1);
  }
  const nodes: GraphNode[] = [...keys].filter((k) => !hidden.has(k)).sort(byKey).map((key) => {
    const ref = refOf(key);
    const title = titles.get(key)?.trim();
    const format = formats.get(key);
    return { key, ref, label: title || `${ref.type}:${ref.id.slice(0, 6)}`, degree: degree.get(key) ?? 0, ...(format ? { format } : {}) };
  });
  const edgesByType: Record<string, number> = {};
  for (const e of edges) edgesByType[e.edgeType] = (edgesByType[e.edgeType] ?? 0) + 1;
  const stats: GraphStats = {
    nodeCount: nodes.length, edgeCount: edges.length, orphanCount: nodes.filter((n) => n.degree === 0).length,
    edgesByType, avgDegree: nodes.length ? (2 * edges.length) / nodes.length : 0,
  };
  return { nodes, edges, stats, labelThreshold: labelThreshold(nodes) };
}

// The degree of the 18th most connected node (the last when fewer), at
// least 4: nodes that reach it carry their label when nothing is selected.
export function labelThreshold(nodes: readonly { degree: number }[]): number {
  if (!nodes.length) return 4;
  const degrees = nodes.map((n) => n.degree).sort((a, b) => b - a);
  return Math.max(4, degrees[Math.min(17, degrees.length - 1)]);
}

export interface GraphFilter {
  search: string;
  hiddenEdgeTypes: readonly string[];
  hiddenNodeTypes: readonly string[];
  hiddenNodeKeys: readonly string[];
}

// The keys of the nodes the filters keep, or null when every node is shown.
export function visibleNodes(graph: Graph, filter: GraphFilter): Set<string> | null {
  const search = filter.search.trim().toLowerCase();
  if (!search && !filter.hiddenEdgeTypes.length && !filter.hiddenNodeTypes.length && !filter.hiddenNodeKeys.length) return null;
  const hiddenTypes = new Set(filter.hiddenNodeTypes);
  const hiddenKeys = new Set(filter.hiddenNodeKeys);
  let kept = new Set(graph.nodes.filter((n) => !hiddenTypes.has(n.ref.type) && !hiddenKeys.has(n.key)).map((n) => n.key));
  if (filter.hiddenEdgeTypes.length) {
    const hiddenEdges = new Set(filter.hiddenEdgeTypes);
    const linked = new Set<string>();
    for (const e of graph.edges) {
      if (hiddenEdges.has(e.edgeType) || e.source === e.target || !kept.has(e.source) || !kept.has(e.target)) continue;
      linked.add(e.source);
      linked.add(e.target);
    }
    kept = linked;
  }
  if (search) {
    const labels = new Map(graph.nodes.map((n) => [n.key, n.label.toLowerCase()]));
    kept = new Set([...kept].filter((k) => labels.get(k)!.includes(search)));
  }
  return kept;
}
