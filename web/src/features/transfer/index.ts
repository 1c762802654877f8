// Import into the workspace and export out of it, backups included.
import { defineArea } from "../../core/feature";
import { DropOverlay } from "./DropOverlay";

export default defineArea({
  id: "transfer",
  routes: [
    { path: "/import", view: "Import", title: "Import", load: () => import("./ImportView"), collections: ["files", "folders", "tags", "tasks", "events"] },
    { path: "/export", view: "Export", title: "Export", load: () => import("./ExportView"), collections: ["files", "profiles", "tasks", "tags", "events"] },
  ],
  frameEntries: [{ id: "import", label: "Import", href: "/import" }, { id: "export", label: "Export", href: "/export" }],
  frameOverlay: DropOverlay,
});
