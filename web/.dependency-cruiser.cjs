// The front end's import boundaries, checked by `npm test`. Layers import
// only those below them: platform/ (nothing above), core/ (platform), ui/
// (core, platform), features/<area>/ (ui, core, platform; never another
// area), and at the top App.tsx, main.tsx and WorkspaceEntry.tsx, the only readers of
// features/registry.ts. Tests may assemble pieces of any layer.
const TEST = "\\.test\\.tsx?$";

// The floors inside core/, lowest first; a module imports its own floor and
// those below it. model/ is the ground: record types, file kinds, the error
// vocabulary and the halts, known to every floor and knowing none. Then the
// rules and clients that need no store, the stores and the session, sync,
// the workspace's services, the areas' data slices, the generation (admission, vault, the opened
// runtime) and at the top the lifecycle and the areas' assembly.
const CORE_FLOORS = [
  ["model"],
  ["api", "engines", "render", "storage", "notes", "planning", "tasks", "print", "theme", "projects", "router", "oru", "scripts",
    "events.ts", "relativeTime.ts", "credentials.ts", "collections.ts", "pageState.ts"],
  ["store", "session"],
  ["sync", "messaging", "rooms"],
  ["workspace"],
  ["data", "sharing", "collab"],
  ["generation"],
  ["app", "feature.ts", "areas.ts"],
];
const floorPath = (names) => `^src/core/(${names.map((n) => n.replace(".", "\\.") + (n.endsWith(".ts") ? "$" : "/")).join("|")})`;
// Test kits build a whole stack to test one floor over it.
const TEST_KIT = `${TEST}|\\.?testkit\\.tsx?$|/testing/`;
const floorRules = CORE_FLOORS.slice(0, -1).map((floor, i) => ({
  name: `core-floor-${floor[0]}-imports-above`,
  comment: `core/${floor.join(", ")} import only their own floor and those below (see CORE_FLOORS).`,
  severity: "error",
  from: { path: floorPath(floor), pathNot: TEST_KIT },
  to: { path: floorPath(CORE_FLOORS.slice(i + 1).flat()) },
}));

module.exports = {
  forbidden: [
    ...floorRules,
    {
      name: "core-module-without-floor",
      comment: "Every folder and top-level module of core/ has its place in CORE_FLOORS.",
      severity: "error",
      from: {},
      to: { path: "^src/core/", pathNot: floorPath(CORE_FLOORS.flat()) },
    },
    {
      name: "platform-imports-upward",
      comment: "platform/ is the bottom layer: the shell's interface, bridges and runtime detection import nothing above them.",
      severity: "error",
      from: { path: "^src/platform/", pathNot: TEST },
      to: { path: "^src/(core|ui|features)/|^src/(App|main|WorkspaceEntry)\\.tsx$" },
    },
    {
      name: "core-imports-ui-or-features",
      comment: "core/ imports platform/ only; what it shows of the layers above is handed to it (screens, areas).",
      severity: "error",
      from: { path: "^src/core/", pathNot: TEST },
      to: { path: "^src/(ui|features)/|^src/(App|main|WorkspaceEntry)\\.tsx$" },
    },
    {
      name: "ui-imports-features",
      comment: "ui/ holds shared components; it is given the assembled areas, never imports them.",
      severity: "error",
      from: { path: "^src/ui/", pathNot: TEST },
      to: { path: "^src/features/|^src/(App|main|WorkspaceEntry)\\.tsx$" },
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
      comment: "Only the entry module, App and the workspace entry read the registry and assemble the application.",
      severity: "error",
      from: { path: "^src/features/", pathNot: TEST },
      to: { path: "^src/(App|main|WorkspaceEntry)\\.tsx$" },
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
