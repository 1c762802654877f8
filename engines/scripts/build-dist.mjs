// node scripts/build-dist.mjs <wasm dir> <dist dir>
// Compiles the glue and wrappers with tsc and puts each engine's module
// beside its wrapper, so `new URL("./x.wasm", import.meta.url)` finds it.
// The dist folder is the build tree's own engines-dist: its tests and
// benchmarks run on it and its front end bundles it, and nothing outside the
// build tree is written, so trees building at once never share a file.
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const [wasmDir, dist] = process.argv.slice(2);
if (!wasmDir || !dist) {
  console.error("usage: node scripts/build-dist.mjs <wasm dir> <dist dir>");
  process.exit(2);
}
const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const tsc = join(root, "node_modules", "typescript", "bin", "tsc");
execFileSync(process.execPath, [tsc, "-p", join(root, "tsconfig.json"), "--outDir", dist], { stdio: "inherit" });
mkdirSync(join(dist, "crypto"), { recursive: true });
copyFileSync(join(wasmDir, "ferngrove_crypto.wasm"), join(dist, "crypto", "ferngrove_crypto.wasm"));
mkdirSync(join(dist, "store"), { recursive: true });
copyFileSync(join(wasmDir, "ferngrove_store.wasm"), join(dist, "store", "ferngrove_store.wasm"));
