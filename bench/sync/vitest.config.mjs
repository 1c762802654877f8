// Runs the sync exchange benchmark under the front end's vitest (which
// resolves the TypeScript sources), with the page's crypto engine from the
// build tree as the front end's own tests load it.
import { fileURLToPath } from "node:url";

export default {
  root: fileURLToPath(new URL("../..", import.meta.url)),
  resolve: {
    alias: [{ find: /^@ferngrove\/crypto$/, replacement: fileURLToPath(new URL("../../web/scripts/test-crypto-module.mjs", import.meta.url)) }],
  },
  test: { include: ["bench/sync/*.bench.ts"], environment: "node", testTimeout: 300_000 },
};
