// Before each test file: the crypto engine started, as the page's entry
// waits for it before anything renders, so a test may use `crypto` at once.
// Files run under jsdom are left out: that environment cannot import the
// build tree's engine files, and nothing they test reaches the engine.
if (typeof window === "undefined") await (await import("../crypto")).cryptoReady;

export {};
