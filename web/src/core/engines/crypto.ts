// The crypto engine, started with the page. The entry (main.tsx) imports
// this module first and renders nothing before `cryptoReady` has settled,
// so code that runs from a render on may use `crypto` as a plain object.
// Nothing may use it while modules are still being evaluated: it is set
// only once the engine has started.
// "@ferngrove/crypto" is the engines' wrapper: the type check reads its
// TypeScript sources (tsconfig `paths`), the bundle the build tree's compiled
// copy with its .wasm (vite.config.ts), so checking types needs no build.
import { load, type Crypto } from "@ferngrove/crypto";
import { exposeToAutomation } from "./automation";

export * from "@ferngrove/crypto";

// A live binding: importers see the engine once it is set below.
export let crypto: Crypto = undefined as unknown as Crypto;
export { crypto as default };

// Started while the rest of the page's modules are still being evaluated,
// so the engine downloads and compiles beside them.
export const cryptoReady: Promise<Crypto> = load().then((engine) => {
  crypto = engine;
  exposeToAutomation("crypto", engine);
  return engine;
});
