// The front end's import boundaries, checked by `npm test`. Layers import
// only those below them: platform/ (nothing above), core/ (platform), ui/
// (core, platform), features/<area>/ (ui, core, platform; never another
// area), and at the top App.tsx and main.tsx, the only readers of
// features/registry.ts. Tests may assemble pieces of any layer.
const TEST = "\\.test\\.tsx?$";

module.exports = {
  forbidden: [
    {
      name: "platform-imports-upward",
      comment: "platform/ is the bottom layer: the shell's interface, bridges and runtime detection import nothing above them.",
      severity: "error",
      from: { path: "^src/platform/", pathNot: TEST },
      to: { path: "^src/(core|ui|features)/|^src/(App|main)\\.tsx$" },
    },
    {
      name: "core-imports-ui-or-features",
      comment: "core/ imports platform/ only; what it shows of the layers above is handed to it (screens, areas).",
      severity: "error",
      from: { path: "^src/core/", pathNot: TEST },
      to: { path: "^src/(ui|features)/|^src/(App|main)\\.tsx$" },
    },
    {
      name: "ui-imports-features",
      comment: "ui/ holds shared components; it is given the assembled areas, never imports them.",
      severity: "error",
      from: { path: "^src/ui/", pathNot: TEST },
      to: { path: "^src/features/|^src/(App|main)\\.tsx$" },
    },
    {
      name: "feature-imports-another-feature",
      comment: "An area imports core/, ui/ and platform/ only; areas meet through core services and in-page events.",
      severity: "error",
      from: { path: "^src/features/([^/]+)/", pathNot: TEST },
      to: { path: "^src/features/", pathNot: "^src/features/$1/" },
    },
    {
      name: "feature-imports-app",
      comment: "Only the entry module and App read the registry and assemble the application.",
      severity: "error",
      from: { path: "^src/features/", pathNot: TEST },
      to: { path: "^src/(App|main)\\.tsx$" },
    },
    {
      name: "test-generation-only-from-app",
      comment: "The local test generation is opened only by App.tsx, behind its automation check.",
      severity: "error",
      from: { path: "^src/", pathNot: `^src/App\\.tsx|${TEST}` },
      to: { path: "^src/core/app/localGeneration\\.ts$" },
    },
    {
      name: "store-engine-imported-statically",
      comment:
        "The record store engine's glue loads the 1.5 MB engine at top level: a static import of it makes the page's " +
        "first screen wait for that engine. It is loaded on first need through its handle (core/engines/store.ts); " +
        "values that need no engine come from \"@ferngrove/store-wasm/module\".",
      severity: "error",
      from: { path: "^src/", pathNot: TEST },
      to: { path: "engines/store/index\\.ts$", dependencyTypesNot: ["dynamic-import", "type-only"] },
    },
    {
      name: "no-circular",
      comment: "Modules that import each other cannot be read, tested or loaded one at a time.",
      severity: "error",
      from: {},
      to: { circular: true },
    },
  ],
  options: {
    doNotFollow: { path: "node_modules" },
    // Type-only imports count: a layer that needs another's types depends on it.
    tsPreCompilationDeps: true,
    tsConfig: { fileName: "tsconfig.json" },
    enhancedResolveOptions: { extensions: [".ts", ".tsx", ".js", ".mjs"] },
  },
};
