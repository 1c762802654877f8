// Builds one TypeScript benchmark for Node with the front end's own Vite
// (sql.js stays external and loads from web/node_modules), writes it with
// the chunks its dynamic imports load under web/node_modules/.cache/fg-bench,
// and runs its main().
import { mkdirSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { basename, dirname, join } from "node:path";
import { pathToFileURL } from "node:url";

export async function runInNode(webDir, entry) {
  const require = createRequire(join(webDir, "package.json"));
  const { build } = await import(pathToFileURL(require.resolve("vite")).href);
  const out = await build({
    configFile: false,
    root: webDir,
    logLevel: "warn",
    build: { ssr: entry, write: false, minify: false, rollupOptions: { external: ["sql.js"] } },
  });
  const dir = join(webDir, "node_modules", ".cache", "fg-bench");
  const [first, ...rest] = (Array.isArray(out) ? out[0] : out).output;
  const file = join(dir, basename(entry).replace(/\.ts$/, ".mjs"));
  for (const [at, chunk] of [[file, first], ...rest.map((c) => [join(dir, c.fileName), c])]) {
    mkdirSync(dirname(at), { recursive: true });
    writeFileSync(at, chunk.type === "chunk" ? chunk.code : chunk.source);
  }
  await (await import(pathToFileURL(file).href)).main();
}
