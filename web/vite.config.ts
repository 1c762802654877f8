import { resolve } from "node:path";
import { defineConfig } from "vite";
import solid from "vite-plugin-solid";
import { enginesDist as enginesDistFor } from "./scripts/check-dist.mjs";
import signatureFonts from "./scripts/signature-fonts.mjs";
import pdfjsWasm from "./scripts/pdfjs-wasm.mjs";
import noTopLevelAwait from "./scripts/no-top-level-await.mjs";
import startGraph from "./scripts/start-graph.mjs";

// The engines' build output this build bundles: the folder named in
// FG_ENGINES_DIST (the native build passes its own tree's engines-dist), by
// hand build/engines-dist of the repository. Sources import the crypto
// engine as "@ferngrove/crypto"; the type check maps that name to the
// engines' TypeScript sources instead (tsconfig.json).
const enginesDist = enginesDistFor();

// The built front end goes to the repository's dist/ (relative to this
// folder), which the native build embeds into the executable. The native
// build passes its own --outDir so that several build trees never write the
// same folder at once.
export default defineConfig(() => ({
  base: "/",
  // Vite keeps its cache and its one-build-per-project lock in the cache
  // folder (node_modules/.vite by default), which would make a second build
  // tree's build fail while another runs; the native build gives each tree
  // its own.
  cacheDir: process.env.FG_VITE_CACHE_DIR || undefined,
  plugins: [solid(), signatureFonts(), pdfjsWasm(), noTopLevelAwait(), startGraph()],
  resolve: {
    alias: [
      { find: /^@ferngrove\/crypto$/, replacement: resolve(enginesDist, "crypto", "index.js") },
      // Loaded on first need through its engine handle (core/engines/store.ts).
      { find: /^@ferngrove\/store-wasm$/, replacement: resolve(enginesDist, "store", "index.js") },
      // The engine's script side alone (no engine load): what may be imported statically.
      { find: /^@ferngrove\/store-wasm\/module$/, replacement: resolve(enginesDist, "store", "module.js") },
      // The assistant engine, loaded on first need through its handle (core/engines/oru.ts), and its script side alone.
      { find: /^@ferngrove\/oru-wasm$/, replacement: resolve(enginesDist, "oru", "index.js") },
      { find: /^@ferngrove\/oru-wasm\/module$/, replacement: resolve(enginesDist, "oru", "module.js") },
      // Loaded on first need through its engine handle (core/engines/render.ts).
      { find: /^@ferngrove\/render-wasm$/, replacement: resolve(enginesDist, "render", "index.js") },
      { find: /^@ferngrove\/render-wasm\/module$/, replacement: resolve(enginesDist, "render", "module.js") },
      // Loaded on first need through its engine handle (core/engines/merge.ts).
      { find: /^@ferngrove\/merge-wasm$/, replacement: resolve(enginesDist, "merge", "index.js") },
      { find: /^@ferngrove\/merge-wasm\/module$/, replacement: resolve(enginesDist, "merge", "module.js") },
      // Loaded on first need through its engine handle (core/engines/image.ts).
      { find: /^@ferngrove\/image-wasm$/, replacement: resolve(enginesDist, "image", "index.js") },
      { find: /^@ferngrove\/image-wasm\/module$/, replacement: resolve(enginesDist, "image", "module.js") },
      // Loaded inside the reader's worker only (core/engines/reader/reader.worker.ts).
      { find: /^@ferngrove\/reader-wasm$/, replacement: resolve(enginesDist, "reader", "index.js") },
      { find: /^@ferngrove\/reader-wasm\/worker$/, replacement: resolve(enginesDist, "reader", "worker.js") },
      // Loaded inside the script worker (core/scripts/stream.worker.ts); the page imports its script side alone.
      { find: /^@ferngrove\/stream-wasm$/, replacement: resolve(enginesDist, "stream", "index.js") },
      { find: /^@ferngrove\/stream-wasm\/module$/, replacement: resolve(enginesDist, "stream", "module.js") },
    ],
  },
  // The script worker imports its compiler and engine on demand: module
  // workers.
  worker: { format: "es" as const },
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    // What the sources and the engines' glue are written in; both browsers
    // the page runs in take it as it is.
    target: "es2022",
    // Inline data URLs would need extra policy sources; keep every asset a
    // file of its own (the engines' .wasm too, served as application/wasm
    // so that it compiles while it downloads).
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  server: { port: 4001, strictPort: true, fs: { allow: [".", enginesDist] } },
}));
