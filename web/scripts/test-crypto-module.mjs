// "@ferngrove/crypto" for the front end's tests (vitest.config.ts): the
// engine loaded once with the module, as the page's bundle loads it.
import { loadTestCrypto } from "./test-crypto.mjs";

export const crypto = await loadTestCrypto();
export default crypto;
