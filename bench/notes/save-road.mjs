// Builds save-road-bench.ts for Node with the front end's own Vite (sql.js
// stays external and loads from web/node_modules) and runs it.
// Usage: node bench/notes/save-road.mjs <web-dir> (FG_ENGINES_DIST names the
// engines' build when it is not <web-dir>/../build/engines-dist)
import { mkdirSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

const webDir = resolve(process.argv[2] ?? "web");
// The bundle no longer sits where the test store's loader looks for the
// engines by default.
process.env.FG_ENGINES_DIST ??= resolve(webDir, "..", "build", "engines-dist");
const require = createRequire(join(webDir, "package.json"));
const { build } = await import(pathToFileURL(require.resolve("vite")).href);
const out = await build({
  configFile: false,
  root: webDir,
  logLevel: "warn",
  build: { ssr: join(import.meta.dirname, "save-road-bench.ts"), write: false, minify: false, rollupOptions: { external: ["sql.js"] } },
});
const dir = join(webDir, "node_modules", ".cache", "fg-bench");
mkdirSync(dir, { recursive: true });
const file = join(dir, "save-road-bench.mjs");
// The engine's module and the services load by dynamic import: every chunk
// is written beside the entry.
for (const chunk of (Array.isArray(out) ? out[0] : out).output) {
  const at = join(dir, chunk.fileName === (Array.isArray(out) ? out[0] : out).output[0].fileName ? "save-road-bench.mjs" : chunk.fileName);
  mkdirSync(dirname(at), { recursive: true });
  writeFileSync(at, chunk.type === "chunk" ? chunk.code : chunk.source);
}
await (await import(pathToFileURL(file).href)).main();
