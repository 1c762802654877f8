// The calendar benchmarks' timing: one warm-up call, then `rounds` calls
// timed one by one; the median and the last call's answer.
export function time(fn, rounds = 10) {
  fn();
  const runs = [];
  let out;
  for (let r = 0; r < rounds; r++) {
    const t = performance.now();
    out = fn();
    runs.push(performance.now() - t);
  }
  runs.sort((a, b) => a - b);
  return { ms: runs[Math.floor(runs.length / 2)], out };
}
