// What every engine's suite runs through, under Node, jsc and Chromium alike.
//
// An engine's tests/suite.mjs exports `cases` ([title, fn(env)] pairs, or a
// function of the env answering them, for cases that only some runtimes
// can run), and may export `prepare(env)`, whose answer is added to the env before the
// cases run, and `pageCases`, the cases for the Chromium page in place of
// `cases`. The runner's env gives:
//   name        "node", "jsc" or "chromium"
//   glue        the glue module (glue/engine.js)
//   engine      the engine, loaded by the glue (in the page: streamed from
//               its URL as application/wasm)
//   bytes       the module's bytes (ferngrove_<engine>.wasm of the dist)
//   modules     the test modules (TEST_MODULES of fg_engine) by name, bytes
//   importDist  imports a module of the dist by its path there ("store/module.js")
//   loadOptions what loadEngine needs in this runtime (jsc: a random source)
//   require     Node's require (Node only)
//   script      runs a classic script (a library's browser build) from its
//               path under engines/ into the global scope (jsc and the page)
//   index       the engine's index.js as the page imported it (page only)
//   loaded      what its `load()` answered (page only, engines that have one)
export async function runSuite(suite, base, report) {
  const env = { ...base, ...(suite.prepare ? await suite.prepare(base) : {}) };
  const chosen = base.name === "chromium" && suite.pageCases ? suite.pageCases : suite.cases;
  const cases = typeof chosen === "function" ? chosen(env) : chosen;
  let failed = 0;
  for (const [title, fn] of cases) {
    try {
      await fn(env);
      report(title, null);
    } catch (e) {
      failed++;
      report(title, String(e && e.stack ? e.stack : e));
    }
  }
  return failed;
}

// A report that prints each case and, at the end, the counts.
export function printed(name, print) {
  let passed = 0;
  let failed = 0;
  return {
    report(title, error) {
      if (error === null) {
        passed++;
        print(`ok   ${name}: ${title}`);
      } else {
        failed++;
        print(`FAIL ${name}: ${title}\n     ${error}`);
      }
    },
    summary: () => print(`${passed} passed, ${failed} failed`),
  };
}
