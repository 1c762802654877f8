// Docs: rich-text documents laid out on pages.
import { defineArea } from "../../core/feature";
import { declareFileKind } from "../../core/model/fileKinds";
import { FILE_COLLECTIONS } from "../../core/collections";

export default defineArea({
  id: "docs",
  routes: [
    { path: "/docs/:id", view: "Docs", title: "Document", load: () => import("./DocView"), collections: FILE_COLLECTIONS },
  ],
  fileKinds: [declareFileKind({
    format: "docs", label: "Docs", plural: "Docs", defaultTitle: "Untitled Doc", route: "/docs", order: 60,
    collaboration: "document", textBased: true, templates: "-docs",
  })],
  fileViews: ["docs"],
  // Loaded on the first call, so the area's entry stays small.
  oruHosts: (s) => {
    const host = () => import("./oruHost").then((m) => m.docsHost(s));
    type Text = import("./oruHost").DocTextEdit;
    type Line = import("./oruHost").DocLineEdit;
    return {
      docs: {
        read: async (fileId: string) => (await host()).read(fileId),
        append: async (fileId: string, e: Text) => (await host()).append(fileId, e),
        insert: async (fileId: string, e: Text) => (await host()).insert(fileId, e),
        replace: async (fileId: string, e: Line) => (await host()).replace(fileId, e),
        remove: async (fileId: string, e: Line) => (await host()).remove(fileId, e),
        setHeading: async (fileId: string, e: Line) => (await host()).setHeading(fileId, e),
        setLayout: async (fileId: string, e: import("./oruHost").DocLayoutEdit) => (await host()).setLayout(fileId, e),
      },
    };
  },
});
