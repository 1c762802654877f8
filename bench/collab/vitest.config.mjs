// Runs the live-session benchmarks as the Connect benchmarks run (the front
// end's vitest, the page's crypto engine and the record store engine from
// the build tree), with the sessions' own Yjs for the bench's documents.
import { fileURLToPath } from "node:url";
import connect from "../connect/vitest.config.mjs";

export default {
  ...connect,
  resolve: {
    alias: [
      ...connect.resolve.alias,
      { find: /^yjs$/, replacement: fileURLToPath(new URL("../../web/node_modules/yjs/dist/yjs.mjs", import.meta.url)) },
    ],
  },
  test: { ...connect.test, include: ["bench/collab/*.bench.ts"] },
};
