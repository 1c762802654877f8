// node scripts/build-dist.mjs <wasm dir> <dist dir>
// Compiles the glue and wrappers with tsc and puts each engine's module
// beside its wrapper, so `new URL("./x.wasm", import.meta.url)` finds it.
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const [wasmDir, dist] = process.argv.slice(2);
const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const tsc = join(root, "node_modules", "typescript", "bin", "tsc");
execFileSync(process.execPath, [tsc, "-p", join(root, "tsconfig.json"), "--outDir", dist], { stdio: "inherit" });
mkdirSync(join(dist, "crypto"), { recursive: true });
copyFileSync(join(wasmDir, "ferngrove_crypto.wasm"), join(dist, "crypto", "ferngrove_crypto.wasm"));
