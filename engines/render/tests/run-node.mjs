// node run-node.mjs <engines dist>
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { printed, runSuite } from "./run.mjs";
import * as suite from "./suite.mjs";

const [dist] = process.argv.slice(2);
const importDist = (path) => import(pathToFileURL(join(dist, path)).href);
const glue = await importDist("glue/engine.js");
const bytes = new Uint8Array(readFileSync(join(dist, "render", "ferngrove_render.wasm")));
const engine = await glue.loadEngine(bytes);
const formulajs = createRequire(import.meta.url)("@formulajs/formulajs");
const { generateHTML } = await import("@tiptap/html");
const { generateText } = await import("@tiptap/core");
const { default: StarterKit } = await import("@tiptap/starter-kit");
const tiptap = { generateHTML, generateText, StarterKit };
const out = printed("node", console.log);
const env = { name: "node", glue, engine, bytes, importDist, formulajs, tiptap };
const failed = await runSuite(suite, env, out.report) + await runSuite({ ...suite, cases: suite.oracleCases }, env, out.report);
out.summary();
process.exit(failed ? 1 : 0);
