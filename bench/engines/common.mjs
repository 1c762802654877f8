// What the engine benchmarks share under Node, jsc and a Chromium page
// (page.mjs): arguments, printing, a clock, a random source for jsc's
// shell, file reading and medians.
export const isNode = typeof process !== "undefined" && !!process.versions?.node;
// page.mjs sets the arguments and the printer before it imports a benchmark.
export const isPage = !isNode && typeof globalThis.benchPage === "object";
export const args = isNode ? process.argv.slice(2) : isPage ? globalThis.benchPage.args : (globalThis.arguments ?? scriptArgs);
export const print_ = isNode ? console.log : isPage ? globalThis.benchPage.print : print;
export const now = globalThis.performance?.now ? () => performance.now() : () => preciseTime() * 1000;
export const rt = isNode ? "node" : isPage ? "chromium" : "jsc";
export const testRandom = (out) => {
  for (let i = 0; i < out.length; i++) out[i] = (Math.random() * 256) | 0;
};
if (!globalThis.crypto?.getRandomValues) {
  // jsc's shell has none; benchmarks only.
  globalThis.crypto = { getRandomValues: (a) => (testRandom(a), a) };
}
export const readBytes = isNode
  ? async (p) => new Uint8Array((await import("node:fs")).readFileSync(p))
  : isPage
    ? async (p) => {
      // A file the page server does not have is a 404 with an empty body.
      const answer = await fetch(p);
      if (!answer.ok) throw new Error(`${p}: ${answer.status} ${answer.statusText}`);
      return new Uint8Array(await answer.arrayBuffer());
    }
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
// other round. The first `warmup` rounds are not counted: the runtimes
// compile a module's hot functions again, optimised, only once they have run
// for a while, so timing one side's calls in a row before the other's would
// charge that side alone for its slower first calls. Answers each one's
// median time, and `ratio(a, b)`: the median over the rounds of a's time
// over b's in the same round, which a machine whose load changes from one
// second to the next disturbs far less than a ratio of two medians.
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
  return summary(t);
};
// The same for functions that answer a promise (a page's image decoding),
// each awaited before the next starts.
export const interleavedAsync = async (fns, rounds, warmup = 3) => {
  const names = Object.keys(fns);
  const t = Object.fromEntries(names.map((k) => [k, []]));
  for (let r = 0; r < warmup + rounds; r++) {
    for (const k of r % 2 ? [...names].reverse() : names) {
      const s = now();
      await fns[k]();
      if (r >= warmup) t[k].push(now() - s);
    }
  }
  return summary(t);
};
function summary(t) {
  const out = Object.fromEntries(Object.keys(t).map((k) => [k, median(t[k])]));
  const perRound = (a, b) => t[a].map((x, i) => x / t[b][i]).sort((x, y) => x - y);
  out.ratio = (a, b) => median(perRound(a, b));
  // The per-round ratios' quartiles: how far one round's ratio strays.
  out.quartiles = (a, b) => {
    const r = perRound(a, b);
    return [r[Math.floor((r.length - 1) / 4)], r[Math.ceil((3 * (r.length - 1)) / 4)]];
  };
  return out;
}

// The machine's load average over the last minute, from /proc/loadavg.
// Only Node reads it: jsc's shell reads a file by its size, which /proc
// gives as 0, so the CMake target prints the file before each jsc run
// (page.mjs prints it for a page).
export const loadAverage = async () =>
  isNode ? (await import("node:fs")).readFileSync("/proc/loadavg", "utf8").split(" ")[0] : null;
