// Sheets: workbooks of typed tables with formulas.
import { defineArea } from "../../core/feature";
import { declareFileKind } from "../../core/model/fileKinds";
import { FILE_COLLECTIONS } from "../../core/collections";
import { HELP_COLLAPSED_KEY } from "./keys";
import type { SheetCellEdit, SheetCellInput, SheetColumnEdit, SheetColumnPlace, SheetRowEdit } from "./oruHost";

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
  oruHosts: (s) => {
    const host = () => import("./oruHost").then((m) => m.sheetsHost(s));
    return {
      sheets: {
        read: async (fileId: string, page?: string) => (await host()).read(fileId, page),
        addRow: async (fileId: string, cells: SheetCellInput[], page?: string) => (await host()).addRow(fileId, cells, page),
        setCell: async (fileId: string, edit: SheetCellEdit) => (await host()).setCell(fileId, edit),
        deleteRow: async (fileId: string, edit: SheetRowEdit) => (await host()).deleteRow(fileId, edit),
        addColumn: async (fileId: string, edit: SheetColumnEdit) => (await host()).addColumn(fileId, edit),
        moveRow: async (fileId: string, edit: SheetRowEdit) => (await host()).moveRow(fileId, edit),
        deleteColumn: async (fileId: string, edit: SheetColumnPlace) => (await host()).deleteColumn(fileId, edit),
        moveColumn: async (fileId: string, edit: SheetColumnPlace) => (await host()).moveColumn(fileId, edit),
      },
    };
  },
});
