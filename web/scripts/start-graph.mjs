// The page's start is what the entry module reaches by static imports: all
// of it is fetched, parsed and run before the first screen is drawn. The
// screens a start can land on (sign-in and its sibling screens, a page
// chosen by path) need none of the workspace, which is fetched right after
// that first frame. This build step fails when a static import drags a
// module of the workspace into the start, naming the chain of imports that
// does.

import { writeFileSync } from "node:fs";

// Modules the start must not reach, each with why it is named.
export const KEPT_OUT_OF_START = [
  { pattern: /\/src\/features\/registry\.ts$/, what: "the feature registry (every area's routes, data and overlays)" },
  { pattern: /\/src\/ui\/Workspace\.tsx$/, what: "the workspace frame" },
  { pattern: /\/src\/core\/generation\/generation\.ts$/, what: "the generation opener" },
  { pattern: /\/src\/core\/(sync|messaging|collab|sharing)\//, what: "the workspace's sync, messaging and collaboration" },
  // The context a view reads its runtime from is all the start may know of it.
  { pattern: /\/src\/core\/workspace\/(?!context\.ts$)/, what: "the workspace's services" },
  { pattern: /\/node_modules\/yjs\//, what: "Yjs" },
];

// Walks the static imports from `entry` breadth first (so each chain found
// is a shortest one) and answers one finding per forbidden module reached:
// { id, what, chain } with the chain from the entry to it.
export function startReach(entry, staticImportsOf, forbidden = KEPT_OUT_OF_START) {
  const parent = new Map([[entry, null]]);
  const queue = [entry];
  const found = [];
  while (queue.length > 0) {
    const id = queue.shift();
    const rule = forbidden.find((f) => f.pattern.test(id));
    if (rule) {
      const chain = [];
      for (let at = id; at !== null; at = parent.get(at)) chain.unshift(at);
      found.push({ id, what: rule.what, chain });
      // What a forbidden module imports in turn is its own finding's cause.
      continue;
    }
    for (const next of staticImportsOf(id) ?? []) {
      if (!parent.has(next)) { parent.set(next, id); queue.push(next); }
    }
  }
  return found;
}

// Every module the static imports from `entry` reach, the entry first.
export function reachedFrom(entry, staticImportsOf) {
  const seen = new Set([entry]);
  for (const id of seen) for (const next of staticImportsOf(id) ?? []) seen.add(next);
  return [...seen];
}

const short = (id, root) => (id.startsWith(root) ? id.slice(root.length + 1) : id).replace(/^\0/, "");

export function describeReach(found, root) {
  return found.map((f) => `the start reaches ${f.what}: ${f.chain.map((id) => short(id, root)).join(" → ")}`).join("\n");
}

// The Vite plugin: after the module graph is complete, walks it from the
// page's entry and fails the build on any finding.
export default function startGraph(entryName = "/src/main.tsx") {
  let root = "";
  return {
    name: "ferngrove-start-graph",
    apply: "build",
    configResolved(config) { root = config.root; },
    buildEnd(error) {
      if (error) return;
      const entry = [...this.getModuleIds()].find((id) => id.endsWith(entryName));
      if (!entry) return;
      const found = startReach(entry, (id) => this.getModuleInfo(id)?.importedIds);
      // FG_START_GRAPH_LIST names a file to write what the start reaches to,
      // one module a line with its size before minification, for measuring.
      const list = process.env.FG_START_GRAPH_LIST;
      if (list) {
        const reached = reachedFrom(entry, (id) => this.getModuleInfo(id)?.importedIds);
        writeFileSync(list, reached.map((id) => `${this.getModuleInfo(id)?.code?.length ?? 0}\t${short(id, root)}`).join("\n") + "\n");
      }
      if (found.length > 0) this.error(`${describeReach(found, root)}\nLoad it with import() from where the workspace needs it.`);
    },
  };
}
