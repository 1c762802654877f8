// node run-node.mjs <engines dist> <engine> [<test module>.wasm ...]
// Runs engines/<engine>/tests/suite.mjs under Node (tests/run.mjs).
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { basename, join } from "node:path";
import { pathToFileURL } from "node:url";
import { printed, runSuite } from "./run.mjs";

const [dist, name, ...modulePaths] = process.argv.slice(2);
const importDist = (path) => import(pathToFileURL(join(dist, path)).href);
const glue = await importDist("glue/engine.js");
const suite = await import(new URL(`../${name}/tests/suite.mjs`, import.meta.url).href);
const bytes = new Uint8Array(readFileSync(join(dist, name, `ferngrove_${name}.wasm`)));
const modules = Object.fromEntries(modulePaths.map((p) => [basename(p, ".wasm"), new Uint8Array(readFileSync(p))]));
const engine = await glue.loadEngine(bytes);
const out = printed("node", console.log);
const failed = await runSuite(suite, { name: "node", glue, engine, bytes, modules, importDist, dist,
  require: createRequire(import.meta.url) }, out.report);
out.summary();
process.exit(failed ? 1 : 0);
