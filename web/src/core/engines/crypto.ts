// The crypto engine, loaded with the page: its glue awaits the module at top
// level, so the main module (which imports this one first) renders nothing
// before the engine is ready. Everything in the front end that needs it
// imports it from here.
// "@ferngrove/crypto" is the engines' wrapper: the type check reads its
// TypeScript sources (tsconfig `paths`), the bundle the build tree's compiled
// copy with its .wasm (vite.config.ts), so checking types needs no build.
import crypto from "@ferngrove/crypto";
import { exposeToAutomation } from "./automation";

export * from "@ferngrove/crypto";
export { crypto };
export default crypto;

exposeToAutomation("crypto", crypto);
