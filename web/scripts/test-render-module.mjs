// "@ferngrove/render-wasm" for the front end's tests (vitest.config.ts): the
// build tree's engine, read from disk because Node's fetch cannot read
// file: addresses (the page gets the same files through its bundle).
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { enginesDist } from "./check-dist.mjs";

const dist = enginesDist();
const glue = await import(pathToFileURL(join(dist, "glue", "engine.js")).href);
const module = await import(pathToFileURL(join(dist, "render", "module.js")).href);
export const RENDER_LABEL = module.RENDER_LABEL;
export const createRenderModule = module.createRenderModule;
export const render = module.createRenderModule(await glue.loadEngine(readFileSync(join(dist, "render", "ferngrove_render.wasm"))));
export default render;
