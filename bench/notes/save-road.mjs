// Builds save-road-bench.ts for Node and runs it.
// Usage: node bench/notes/save-road.mjs <web-dir> (FG_ENGINES_DIST names the
// engines' build when it is not <web-dir>/../build/engines-dist)
import { join, resolve } from "node:path";
import { runInNode } from "../node-bundle.mjs";

const webDir = resolve(process.argv[2] ?? "web");
// The bundle does not sit where the test store's loader looks for the
// engines by default.
process.env.FG_ENGINES_DIST ??= resolve(webDir, "..", "build", "engines-dist");
await runInNode(webDir, join(import.meta.dirname, "save-road-bench.ts"));
