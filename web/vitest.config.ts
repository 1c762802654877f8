import { defineConfig } from "vitest/config";
import solid from "vite-plugin-solid";

// Components are compiled for server rendering, so tests can render a tree
// to a string without a DOM.
export default defineConfig({
  plugins: [solid({ ssr: true, solid: { generate: "ssr", hydratable: false } })],
  define: { __FG_LOCAL_GENERATION__: "false" },
  test: {
    include: ["src/**/*.test.{ts,tsx}"],
    environment: "node",
  },
});
