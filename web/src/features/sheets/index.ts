// Sheets: workbooks of typed tables with formulas.
import { defineArea, lazyService } from "../../core/feature";
import { declareFileKind } from "../../core/model/fileKinds";
import { FILE_COLLECTIONS } from "../../core/collections";
import { HELP_COLLAPSED_KEY } from "./keys";

export default defineArea({
  id: "sheets",
  routes: [
    { path: "/sheets/:id", view: "Sheet", title: "Sheet", load: () => import("./SheetView"), collections: [...FILE_COLLECTIONS, "participations"] },
  ],
  fileKinds: [declareFileKind({
    format: "sheet", label: "Sheet", plural: "Sheets", defaultTitle: "Untitled Sheet", route: "/sheets", order: 20,
    collaboration: "sheet", templates: "-sheets",
  })],
  fileViews: ["sheet"],
  storage: { names: [HELP_COLLAPSED_KEY] },
  // Loaded on the first call, so the area's entry stays small.
  oruHosts: (s) => ({
    sheets: lazyService(() => import("./oruHost").then((m) => m.sheetsHost(s)), [
      "read", "addRow", "setCell", "deleteRow", "addColumn", "moveRow", "deleteColumn", "moveColumn", "setColumnType", "setColumnFormula", "functions",
    ]),
  }),
});
