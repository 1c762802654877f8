import { fileURLToPath } from "node:url";
import { resolve } from "node:path";
import { defineConfig, type Plugin } from "vite";
import solid from "vite-plugin-solid";

// The engines' build output: engines/dist beside web/, or the folder the
// native build names in FG_ENGINES_DIST (its own build of the engines).
const enginesDist = resolve(process.env.FG_ENGINES_DIST || fileURLToPath(new URL("../engines/dist", import.meta.url)));

// Sources import the engines by their place in the repository
// ("../../../engines/dist/..."); this points those imports at the build
// output the native build chose.
function enginesOutput(): Plugin {
  const spec = /^(?:\.\.\/)+engines\/dist\/(.+)$/;
  return {
    name: "fg-engines-output",
    enforce: "pre",
    resolveId(id) {
      const m = spec.exec(id);
      return m ? resolve(enginesDist, m[1]) : null;
    },
  };
}

// The built front end goes to the repository's dist/ (relative to this
// folder), which the native build embeds into the executable. The native
// build passes its own --outDir so that several build trees never write the
// same folder at once.
export default defineConfig({
  base: "/",
  plugins: [enginesOutput(), solid()],
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    // The crypto engine's glue waits for the engine at top level.
    target: "es2022",
    // Inline data URLs would need extra policy sources; keep every asset a
    // file of its own (the engines' .wasm too, served as application/wasm
    // so that it compiles while it downloads).
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  server: { port: 4001, strictPort: true, fs: { allow: [".", enginesDist] } },
});
