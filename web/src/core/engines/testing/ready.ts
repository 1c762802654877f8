// Before each test file: the crypto engine started, as the page's entry
// waits for it before anything renders, so a test may use `crypto` at once.
import { cryptoReady } from "../crypto";

await cryptoReady;
