// Runs the sync benchmarks under the front end's vitest (which resolves the
// TypeScript sources), with the page's crypto engine and the record store
// engine from the build tree as the front end's own tests load them.
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { enginesDist } from "../../web/scripts/check-dist.mjs";

export default {
  root: fileURLToPath(new URL("../..", import.meta.url)),
  resolve: {
    alias: [
      { find: /^@ferngrove\/crypto$/, replacement: fileURLToPath(new URL("../../web/scripts/test-crypto-module.mjs", import.meta.url)) },
      { find: /^@ferngrove\/store-wasm$/, replacement: fileURLToPath(new URL("../../web/scripts/test-store-module.mjs", import.meta.url)) },
      { find: /^@ferngrove\/store-wasm\/module$/, replacement: join(enginesDist(), "store", "module.js") },
    ],
  },
  test: { include: ["bench/sync/*.bench.ts"], environment: "node", setupFiles: ["web/src/core/engines/testing/ready.ts"], testTimeout: 300_000 },
};
