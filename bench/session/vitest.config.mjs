// Runs the session benchmark under the front end's vitest (which resolves
// the TypeScript sources); no import of vitest here, it lives in web/.
import { fileURLToPath } from "node:url";

export default {
  root: fileURLToPath(new URL("../..", import.meta.url)),
  test: { include: ["bench/session/*.bench.ts"], environment: "node" },
};
