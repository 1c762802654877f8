// Builds sort-bench.ts for Node and runs it.
// Usage: node bench/mailsort/sort.mjs <web-dir>
import { join, resolve } from "node:path";
import { runInNode } from "../node-bundle.mjs";

await runInNode(resolve(process.argv[2] ?? "web"), join(import.meta.dirname, "sort-bench.ts"));
