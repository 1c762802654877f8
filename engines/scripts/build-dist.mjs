// node scripts/build-dist.mjs <wasm dir> <dist dir> <engine>...
// Compiles the glue and wrappers with tsc and puts each engine's module
// (ferngrove_<engine>.wasm) beside its wrapper, so `new URL("./x.wasm", import.meta.url)` finds it.
// The dist folder is the build tree's own engines-dist: its tests and
// benchmarks run on it and its front end bundles it, and nothing outside the
// build tree is written, so trees building at once never share a file.
// Each module gets its stack's low-water mark on the way (stack-mark.mjs),
// which the glue sizes its stack wipe by.
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const [wasmDir, dist, ...engines] = process.argv.slice(2);
if (!wasmDir || !dist || engines.length === 0) {
  console.error("usage: node scripts/build-dist.mjs <wasm dir> <dist dir> <engine>...");
  process.exit(2);
}
import { addStackMark } from "./stack-mark.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const tsc = join(root, "node_modules", "typescript", "bin", "tsc");
execFileSync(process.execPath, [tsc, "-p", join(root, "tsconfig.json"), "--outDir", dist], { stdio: "inherit" });
for (const engine of engines) {
  const file = `ferngrove_${engine}.wasm`;
  mkdirSync(join(dist, engine), { recursive: true });
  const { bytes, sets } = addStackMark(new Uint8Array(readFileSync(join(wasmDir, file))));
  if (sets === 0) throw new Error(`${file}: no stack pointer update found to mark`);
  writeFileSync(join(dist, engine, file), bytes);
}
