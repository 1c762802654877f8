// jsc -m run-jsc.mjs -- <engines dist>
import { printed, runSuite } from "./run.mjs";
import * as suite from "./suite.mjs";

const [dist] = globalThis.arguments ?? scriptArgs;
const importDist = (path) => import(`${dist}/${path}`);
const glue = await importDist("glue/engine.js");
const bytes = new Uint8Array(readFile(`${dist}/render/ferngrove_render.wasm`, "binary"));
const engine = await glue.loadEngine(bytes);
// The oracle's browser build sets a global.
load(import.meta.url.replace(/^file:\/\//, "").replace(/render\/tests\/run-jsc\.mjs$/, "node_modules/@formulajs/formulajs/lib/browser/formula.min.js"));
const out = printed("jsc", print);
const failed = await runSuite(suite, { name: "jsc", glue, engine, bytes, importDist, formulajs: globalThis.formulajs }, out.report);
out.summary();
if (failed) throw new Error(`${failed} failed`);
