// node scripts/build-dist.mjs <wasm dir> <dist dir> [<published dir>]
// Compiles the glue and wrappers with tsc and puts each engine's module
// beside its wrapper, so `new URL("./x.wasm", import.meta.url)` finds it.
// The dist folder is the build tree's own (its tests run on it); the
// published folder, engines/dist where the front end's build reads it, is
// shared by every build tree, so each file there is replaced by a rename and
// a reader never sees one half written.
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, readdirSync, renameSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";

const [wasmDir, dist, published] = process.argv.slice(2);
const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const tsc = join(root, "node_modules", "typescript", "bin", "tsc");
execFileSync(process.execPath, [tsc, "-p", join(root, "tsconfig.json"), "--outDir", dist], { stdio: "inherit" });
mkdirSync(join(dist, "crypto"), { recursive: true });
copyFileSync(join(wasmDir, "ferngrove_crypto.wasm"), join(dist, "crypto", "ferngrove_crypto.wasm"));

if (published) {
  const files = (dir) =>
    readdirSync(dir, { withFileTypes: true }).flatMap((e) => (e.isDirectory() ? files(join(dir, e.name)) : [join(dir, e.name)]));
  for (const from of files(dist)) {
    const to = join(published, relative(dist, from));
    mkdirSync(dirname(to), { recursive: true });
    const partial = `${to}.${process.pid}.partial`;
    copyFileSync(from, partial);
    renameSync(partial, to);
  }
}
