// Builds caldav-bench.ts for Node and runs it.
// Usage: node bench/calendar/caldav.mjs <web-dir> (FG_ENGINES_DIST names the
// engines' build when it is not <web-dir>/../build/engines-dist)
import { join, resolve } from "node:path";
import { runInNode } from "../node-bundle.mjs";

const webDir = resolve(process.argv[2] ?? "web");
process.env.FG_WEB_DIR = webDir;
process.env.FG_ENGINES_DIST ??= resolve(webDir, "..", "build", "engines-dist");
await runInNode(webDir, join(import.meta.dirname, "caldav-bench.ts"));
