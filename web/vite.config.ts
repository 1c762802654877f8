import { defineConfig } from "vite";
import solid from "vite-plugin-solid";

// The built front end goes to the repository's dist/ (relative to this
// folder), which the native build embeds into the executable. The native
// build passes its own --outDir so that several build trees never write the
// same folder at once.
export default defineConfig({
  base: "/",
  plugins: [solid()],
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    // Inline data URLs would need extra policy sources; keep every asset a
    // file of its own.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  server: { port: 4001, strictPort: true },
});
