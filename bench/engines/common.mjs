// What the engine benchmarks share under Node and jsc: arguments, printing,
// a clock, a random source for jsc's shell, file reading and medians.
export const isNode = typeof process !== "undefined" && !!process.versions?.node;
export const args = isNode ? process.argv.slice(2) : (globalThis.arguments ?? scriptArgs);
export const print_ = isNode ? console.log : print;
export const now = globalThis.performance?.now ? () => performance.now() : () => preciseTime() * 1000;
export const rt = isNode ? "node" : "jsc";
export const testRandom = (out) => {
  for (let i = 0; i < out.length; i++) out[i] = (Math.random() * 256) | 0;
};
if (!globalThis.crypto?.getRandomValues) {
  // jsc's shell has none; benchmarks only.
  globalThis.crypto = { getRandomValues: (a) => (testRandom(a), a) };
}
export const readBytes = isNode
  ? async (p) => new Uint8Array((await import("node:fs")).readFileSync(p))
  : async (p) => new Uint8Array(readFile(p, "binary"));
export const median = (xs) => xs.slice().sort((a, b) => a - b)[xs.length >> 1];
export const time = (fn, n) => {
  const t = [];
  for (let i = 0; i < n; i++) {
    const s = now();
    fn();
    t.push(now() - s);
  }
  return median(t);
};
