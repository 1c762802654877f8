// Runs the suite's cases with a report line each; the runners below give it
// the runtime's engine.
export async function runSuite(suite, env, report) {
  const extra = suite.prepare ? await suite.prepare(env) : {};
  const all = { ...env, ...extra };
  let failed = 0;
  for (const [title, fn] of suite.cases) {
    try {
      await fn(all);
      report(title, null);
    } catch (e) {
      failed++;
      report(title, String((e && e.stack) || e));
    }
  }
  return failed;
}

export function printed(name, print) {
  let passed = 0, failed = 0;
  return {
    report(title, error) {
      error ? failed++ : passed++;
      print(`${error ? "FAIL" : "ok  "} ${name}: ${title}${error ? `\n${error}` : ""}`);
    },
    summary() { print(`${passed} passed, ${failed} failed`); },
  };
}
