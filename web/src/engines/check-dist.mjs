// Run before `npm run build`: the front end bundles the crypto engine from
// the engines' build output, so stop with a clear message when that output
// is missing instead of a bundler error about an unresolved import.
// FG_ENGINES_DIST names the folder (the native build passes it); by default
// it is engines/dist beside web/.
import { existsSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const dist = resolve(process.env.FG_ENGINES_DIST || join(here, "..", "..", "..", "engines", "dist"));
const needed = ["crypto/index.js", "crypto/index.d.ts", "crypto/ferngrove_crypto.wasm", "glue/engine.js"];
const missing = needed.filter((f) => !existsSync(join(dist, f)));
if (missing.length) {
  console.error(`The crypto engine is not built: ${missing.map((f) => join(dist, f)).join(", ")} missing.\n` +
    "Build the engines first (cmake --build <build dir> --target fg-engines), then run the front-end build again.");
  process.exit(1);
}
