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
// Times each function in turn, round after round, the order reversed every
// other round, and answers each one's median. The first `warmup` rounds are
// not counted: the runtimes compile a module's hot functions again, optimised,
// only once they have run for a while, so timing one side's calls in a row
// before the other's would charge that side alone for its slower first calls.
export const interleaved = (fns, rounds, warmup = 3) => {
  const names = Object.keys(fns);
  const t = Object.fromEntries(names.map((k) => [k, []]));
  for (let r = 0; r < warmup + rounds; r++) {
    for (const k of r % 2 ? [...names].reverse() : names) {
      const s = now();
      fns[k]();
      if (r >= warmup) t[k].push(now() - s);
    }
  }
  return Object.fromEntries(names.map((k) => [k, median(t[k])]));
};
