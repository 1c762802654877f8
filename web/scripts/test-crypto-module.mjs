// "@ferngrove/crypto" for the front end's tests (vitest.config.ts): the
// engine loaded once with the module.
import { loadTestCrypto } from "./test-crypto.mjs";

export const crypto = await loadTestCrypto();
export default crypto;
// The page's index module starts its engine on the first `load()`; here it
// is already started.
export const load = () => Promise.resolve(crypto);
