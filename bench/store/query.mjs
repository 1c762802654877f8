// Builds query-bench.ts for Node with the front end's own Vite (sql.js
// stays external and loads from web/node_modules) and runs it.
// Usage: node bench/store/query.mjs <web-dir>
import { mkdirSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

const webDir = resolve(process.argv[2] ?? "web");
const require = createRequire(join(webDir, "package.json"));
const { build } = await import(pathToFileURL(require.resolve("vite")).href);
const out = await build({
  configFile: false,
  root: webDir,
  logLevel: "warn",
  build: { ssr: join(import.meta.dirname, "query-bench.ts"), write: false, minify: false, rollupOptions: { external: ["sql.js"] } },
});
const dir = join(webDir, "node_modules", ".cache", "fg-bench");
mkdirSync(dir, { recursive: true });
const file = join(dir, "query-bench.mjs");
writeFileSync(file, (Array.isArray(out) ? out[0] : out).output[0].code);
await (await import(pathToFileURL(file).href)).main();
