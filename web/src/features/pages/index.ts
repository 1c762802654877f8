// Pages: composed pages of text and configurable blocks, one of which can
// make the page the app's theme.
import { defineArea, lazyService } from "../../core/feature";
import { declareFileKind } from "../../core/model/fileKinds";
import { COMMON_COLLECTIONS } from "../../core/collections";
import { themesSlice } from "../../core/data/themes";

export default defineArea({
  id: "pages",
  routes: [
    { path: "/pages/:id", view: "PageView", title: "Page", load: () => import("./PageView"), collections: [...COMMON_COLLECTIONS, "profiles", "userSettings"] },
  ],
  fileKinds: [declareFileKind({
    format: "page", label: "Page", plural: "Pages", defaultTitle: "Untitled Page", route: "/pages", order: 90,
    collaboration: "page", templates: "-pages",
  })],
  fileViews: ["page"],
  data: [themesSlice],
  // Loaded on the first call, so the area's entry stays small.
  oruHosts: (s) => ({
    pages: lazyService(() => import("./oruHost").then((m) => m.pagesHost(s)), ["read", "add", "update", "remove", "compose", "setTheme", "links"]),
    themes: lazyService(() => import("./themeHost").then((m) => m.themesHost(s)), ["list", "create", "update", "apply"]),
  }),
});
