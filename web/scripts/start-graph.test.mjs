// The build's check of the page's start, over small module graphs: what
// each static import reaches, and the chain it names.
import { describe, expect, it } from "vitest";
import { KEPT_OUT_OF_START, describeReach, reachedFrom, startReach } from "./start-graph.mjs";

const R = "/w/web";
const graph = (edges) => (id) => edges[id] ?? [];

describe("the start's graph", () => {
  it.each([
    {
      case: "a static chain into sync is named by its shortest path",
      edges: {
        [`${R}/src/main.tsx`]: [`${R}/src/App.tsx`, `${R}/src/ui/a.ts`],
        [`${R}/src/App.tsx`]: [`${R}/src/core/app/x.ts`],
        [`${R}/src/ui/a.ts`]: [`${R}/src/core/app/x.ts`],
        [`${R}/src/core/app/x.ts`]: [`${R}/src/core/sync/driver.ts`],
        [`${R}/src/core/sync/driver.ts`]: [`${R}/node_modules/yjs/dist/yjs.mjs`],
      },
      found: ["the start reaches the workspace's sync, messaging and collaboration: src/main.tsx → src/App.tsx → src/core/app/x.ts → src/core/sync/driver.ts"],
    },
    {
      case: "the registry, Yjs and the frame each once, however many import them",
      edges: {
        [`${R}/src/main.tsx`]: [`${R}/src/App.tsx`, `${R}/node_modules/yjs/dist/yjs.mjs`],
        [`${R}/src/App.tsx`]: [`${R}/src/features/registry.ts`, `${R}/src/ui/Workspace.tsx`, `${R}/node_modules/yjs/dist/yjs.mjs`],
      },
      found: [
        "the start reaches Yjs: src/main.tsx → node_modules/yjs/dist/yjs.mjs",
        "the start reaches the feature registry (every area's routes, data and overlays): src/main.tsx → src/App.tsx → src/features/registry.ts",
        "the start reaches the workspace frame: src/main.tsx → src/App.tsx → src/ui/Workspace.tsx",
      ],
    },
    {
      case: "the workspace's context is allowed, its services are not",
      edges: {
        [`${R}/src/main.tsx`]: [`${R}/src/core/workspace/context.ts`, `${R}/src/core/generation/product.ts`],
        [`${R}/src/core/generation/product.ts`]: [`${R}/src/core/workspace/services.ts`],
      },
      found: ["the start reaches the workspace's services: src/main.tsx → src/core/generation/product.ts → src/core/workspace/services.ts"],
    },
    {
      case: "a start of its own screens only, with a cycle in it",
      edges: {
        [`${R}/src/main.tsx`]: [`${R}/src/App.tsx`],
        [`${R}/src/App.tsx`]: [`${R}/src/features/start.ts`, `${R}/src/main.tsx`],
        [`${R}/src/features/start.ts`]: [`${R}/src/features/signin/start.ts`],
      },
      found: [],
    },
  ])("$case", ({ edges, found }) => {
    expect(describeReach(startReach(`${R}/src/main.tsx`, graph(edges), KEPT_OUT_OF_START), R).split("\n").filter(Boolean)).toEqual(found);
  });

  it("lists every module reached once, the entry first", () => {
    const edges = { a: ["b", "c"], b: ["c", "a"], c: ["d"] };
    expect(reachedFrom("a", graph(edges))).toEqual(["a", "b", "c", "d"]);
  });
});
