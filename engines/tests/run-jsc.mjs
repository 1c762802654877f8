// jsc -m run-jsc.mjs -- <engines dist> <engine> [<test module>.wasm ...]
// Runs engines/<engine>/tests/suite.mjs under JavaScriptCore (tests/run.mjs).
// The shell has no crypto.getRandomValues; the glue's fallback random source
// is given a non-cryptographic one here, for tests only.
import { printed, runSuite } from "./run.mjs";

const [dist, name, ...modulePaths] = globalThis.arguments ?? scriptArgs;
const testRandom = (out) => {
  for (let i = 0; i < out.length; i++) out[i] = (Math.random() * 256) | 0;
};
const loadOptions = { fallbackRandom: testRandom };
const importDist = (path) => import(`${dist}/${path}`);
const enginesDir = import.meta.url.replace(/^file:\/\//, "").replace(/\/tests\/run-jsc\.mjs$/, "");
const script = async (path) => load(`${enginesDir}/${path}`);
const glue = await importDist("glue/engine.js");
const suite = await import(`../${name}/tests/suite.mjs`);
const bytes = new Uint8Array(readFile(`${dist}/${name}/ferngrove_${name}.wasm`, "binary"));
const modules = Object.fromEntries(modulePaths.map((p) => [p.replace(/^.*\//, "").replace(/\.wasm$/, ""),
  new Uint8Array(readFile(p, "binary"))]));
const engine = await glue.loadEngine(bytes, loadOptions);
const out = printed("jsc", print);
const failed = await runSuite(suite, { name: "jsc", glue, engine, bytes, modules, importDist, loadOptions,
  script }, out.report);
out.summary();
if (failed) throw new Error(`${failed} failed`);
