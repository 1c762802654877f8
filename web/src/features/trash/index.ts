// The trash.
import { defineArea } from "../../core/feature";
import { notAvailableYet } from "../../ui/placeholders";

export default defineArea({
  id: "trash",
  routes: [{ path: "/trash", view: "Trash", title: "Trash", load: notAvailableYet, collections: ["files", "tasks", "events"] }],
});
