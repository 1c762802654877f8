// Import into the workspace and export out of it.
import { defineArea } from "../../core/feature";
import { notAvailableYet } from "../../ui/placeholders";

export default defineArea({
  id: "transfer",
  routes: [
    { path: "/import", view: "Import", title: "Import", load: notAvailableYet, collections: ["files", "folders", "tags", "tasks", "events"] },
    { path: "/export", view: "Export", title: "Export", load: notAvailableYet, collections: ["files", "profiles", "tasks", "tags", "events"] },
  ],
});
