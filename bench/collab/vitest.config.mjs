// Runs the live-session benchmarks under the front end's vitest (which
// resolves the TypeScript sources), with the page's crypto engine and the
// record store engine from the build tree as the front end's own tests
// load them.
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { enginesDist } from "../../web/scripts/check-dist.mjs";

export default {
  root: fileURLToPath(new URL("../..", import.meta.url)),
  resolve: {
    alias: [
      { find: /^@ferngrove\/crypto$/, replacement: fileURLToPath(new URL("../../web/scripts/test-crypto-module.mjs", import.meta.url)) },
      { find: /^@ferngrove\/store-wasm$/, replacement: fileURLToPath(new URL("../../web/scripts/test-store-module.mjs", import.meta.url)) },
      // The bench's own Yjs is the one the sessions use.
      { find: /^yjs$/, replacement: fileURLToPath(new URL("../../web/node_modules/yjs/dist/yjs.mjs", import.meta.url)) },
      { find: /^@ferngrove\/store-wasm\/module$/, replacement: join(enginesDist(), "store", "module.js") },
    ],
  },
  test: { include: ["bench/collab/*.bench.ts"], environment: "node", testTimeout: 600_000 },
};
