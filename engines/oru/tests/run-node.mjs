// node run-node.mjs <engines dist>
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { run } from "./suite.mjs";

const [dist] = process.argv.slice(2);
const glue = await import(pathToFileURL(join(dist, "glue", "engine.js")).href);
const { createOru } = await import(pathToFileURL(join(dist, "oru", "module.js")).href);
const engine = await glue.loadEngine(new Uint8Array(readFileSync(join(dist, "oru", "ferngrove_oru.wasm"))));
const Ajv = createRequire(import.meta.url)("ajv").default;
const failed = await run({ name: "node", oru: createOru(engine), engine, Ajv }, console.log);
process.exit(failed ? 1 : 0);
