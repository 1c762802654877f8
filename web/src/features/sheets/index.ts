// Sheets: workbooks of typed tables with formulas.
import { defineArea } from "../../core/feature";
import { FILE_COLLECTIONS } from "../../core/collections";
import { HELP_COLLAPSED_KEY } from "./keys";

export default defineArea({
  id: "sheets",
  routes: [
    { path: "/sheets/:id", view: "Sheet", title: "Sheet", load: () => import("./SheetView"), collections: [...FILE_COLLECTIONS, "participations"] },
  ],
  fileViews: ["sheet"],
  storage: { names: [HELP_COLLAPSED_KEY] },
});
