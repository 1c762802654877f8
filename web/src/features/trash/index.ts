// The trash.
import { trashSlice } from "../../core/data/trash";
import { defineArea } from "../../core/feature";

export default defineArea({
  id: "trash",
  data: [trashSlice],
  routes: [{ path: "/trash", view: "Trash", title: "Trash", load: () => import("./TrashView"), collections: ["files", "tasks", "events"] }],
  frameEntries: [{ id: "trash", label: "Trash", href: "/trash" }],
});
