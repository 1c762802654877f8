// Scripts: small TypeScript programs that look at tasks, notes and events
// and propose changes for review.
import { defineArea } from "../../core/feature";
import { GUIDE_DISMISSED_KEY } from "./keys";

export default defineArea({
  id: "scripts",
  routes: [
    { path: "/streams/:id", view: "StreamEditor", title: "Script", load: () => import("./ScriptView"),
      collections: ["files", "folders", "tags", "profiles", "userSettings", "sharedEntities"] },
  ],
  fileViews: ["stream"],
  storage: { names: [GUIDE_DISMISSED_KEY] },
});
