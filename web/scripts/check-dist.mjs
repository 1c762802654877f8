// Where the front end's build takes the crypto engine from, and the check run
// before `npm run build`: stop with a clear message when that output is
// missing instead of a bundler error about an unresolved import.
// FG_ENGINES_DIST names the folder (the native build passes its own tree's
// engines-dist); by hand it defaults to build/engines-dist of the repository,
// which scripts/setup.sh builds. vite.config.ts takes the folder from here.
import { existsSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
export const DEFAULT_ENGINES_DIST = resolve(here, "..", "..", "build", "engines-dist");

export function enginesDist(env = process.env) {
  return env.FG_ENGINES_DIST ? resolve(env.FG_ENGINES_DIST) : DEFAULT_ENGINES_DIST;
}

// What the bundle needs at run time. Types come from the engines' sources
// (tsconfig `paths`), so no declaration file is asked for.
const NEEDED = ["crypto/index.js", "crypto/wrapper.js", "crypto/ferngrove_crypto.wasm", "glue/engine.js",
  "store/index.js", "store/module.js", "store/ferngrove_store.wasm", "oru/index.js", "oru/module.js", "oru/ferngrove_oru.wasm",
  "render/index.js", "render/module.js", "render/ferngrove_render.wasm", "merge/index.js", "merge/module.js", "merge/ferngrove_merge.wasm",
  "image/index.js", "image/module.js", "image/ferngrove_image.wasm",
  "reader/index.js", "reader/module.js", "reader/worker.js", "reader/ferngrove_reader.wasm",
  "stream/index.js", "stream/module.js", "stream/rounds.js", "stream/ferngrove_stream.wasm"];

// Null when the folder holds the built engine, else the message to show.
export function checkEnginesDist(dist) {
  const missing = NEEDED.filter((f) => !existsSync(join(dist, f)));
  if (!missing.length) return null;
  return `The crypto engine is not built: ${missing.map((f) => join(dist, f)).join(", ")} missing.\n` +
    "Build the engines first (cmake --build <build dir> --target fg-engines), then run the front-end build again " +
    `with FG_ENGINES_DIST=<build dir>/engines-dist (without it the build reads ${DEFAULT_ENGINES_DIST}).`;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const problem = checkEnginesDist(enginesDist());
  if (problem) {
    console.error(problem);
    process.exit(1);
  }
}
