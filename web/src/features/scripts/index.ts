// Scripts: small TypeScript programs that look at tasks, notes and events
// and propose changes for review.
import { defineArea, lazyService } from "../../core/feature";
import { declareFileKind } from "../../core/model/fileKinds";
import { GUIDE_DISMISSED_KEY } from "./keys";

export default defineArea({
  id: "scripts",
  routes: [
    { path: "/streams/:id", view: "StreamEditor", title: "Script", load: () => import("./ScriptView"),
      collections: ["files", "folders", "tags", "profiles", "userSettings", "sharedEntities"] },
  ],
  fileKinds: [declareFileKind({
    format: "stream", label: "Script", plural: "Scripts", defaultTitle: "Untitled Script", route: "/streams", order: 120,
    textBased: true, templates: "-streams",
  })],
  fileViews: ["stream"],
  storage: { names: [GUIDE_DISMISSED_KEY] },
  // Loaded on the first call, so the area's entry stays small.
  oruHosts: (s) => ({
    scripts: lazyService(() => import("./oruHost").then((m) => m.scriptsHost(s)), ["read", "write", "format", "run", "apply"]),
  }),
});
