// Types of test-crypto.mjs for the front end's TypeScript tests.
import type { Crypto } from "../src/core/engines/crypto";
export function loadTestCrypto(): Promise<Crypto>;
