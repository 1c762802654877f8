// Docs: rich-text documents laid out on pages.
import { defineArea, lazyService } from "../../core/feature";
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
  oruHosts: (s) => ({
    docs: lazyService(() => import("./oruHost").then((m) => m.docsHost(s)), [
      "read", "append", "insert", "replace", "remove", "setHeading", "setLayout",
      "insertLink", "tableCreate", "tableSetCell", "editBlocks", "formatBlocks",
    ]),
  }),
});
