import { defineConfig } from "vitest/config";
import solid from "vite-plugin-solid";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { enginesDist } from "./scripts/check-dist.mjs";

// Components are compiled for server rendering, so tests can render a tree
// to a string without a DOM.
export default defineConfig({
  plugins: [solid({ ssr: true, solid: { generate: "ssr", hydratable: false } })],
  // The page's crypto and record store engines, from the build tree's module (Node cannot
  // fetch the file: address the engine's own loader uses).
  resolve: {
    alias: [
      { find: /^@ferngrove\/crypto$/, replacement: fileURLToPath(new URL("./scripts/test-crypto-module.mjs", import.meta.url)) },
      { find: /^@ferngrove\/store-wasm$/, replacement: fileURLToPath(new URL("./scripts/test-store-module.mjs", import.meta.url)) },
      { find: /^@ferngrove\/store-wasm\/module$/, replacement: join(enginesDist(), "store", "module.js") },
      { find: /^@ferngrove\/oru-wasm$/, replacement: fileURLToPath(new URL("./scripts/test-oru-module.mjs", import.meta.url)) },
      { find: /^@ferngrove\/oru-wasm\/module$/, replacement: join(enginesDist(), "oru", "module.js") },
      { find: /^@ferngrove\/render-wasm$/, replacement: fileURLToPath(new URL("./scripts/test-render-module.mjs", import.meta.url)) },
      { find: /^@ferngrove\/render-wasm\/module$/, replacement: join(enginesDist(), "render", "module.js") },
      { find: /^@ferngrove\/merge-wasm$/, replacement: fileURLToPath(new URL("./scripts/test-merge-module.mjs", import.meta.url)) },
      { find: /^@ferngrove\/merge-wasm\/module$/, replacement: join(enginesDist(), "merge", "module.js") },
      { find: /^@ferngrove\/image-wasm\/module$/, replacement: join(enginesDist(), "image", "module.js") },
      { find: /^@ferngrove\/reader-wasm\/worker$/, replacement: join(enginesDist(), "reader", "worker.js") },
      { find: /^@ferngrove\/stream-wasm\/module$/, replacement: join(enginesDist(), "stream", "module.js") },
    ],
  },
  test: {
    include: ["src/**/*.test.{ts,tsx}", "scripts/**/*.test.mjs"],
    // The crypto engine started before each test file, as the page's entry
    // waits for it before it renders.
    setupFiles: ["src/core/engines/testing/ready.ts"],
    environment: "node",
  },
});
