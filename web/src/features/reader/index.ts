// The Reader: books and PDFs kept as Reader Files, read with highlights,
// bookmarks and the reading place.
import { readerSlice } from "../../core/data/reader";
import { defineArea, lazyService } from "../../core/feature";
import { COMMON_COLLECTIONS } from "../../core/collections";

export default defineArea({
  id: "reader",
  data: [readerSlice],
  routes: [
    { path: "/reader/:id", view: "Reader", title: "Reader", load: () => import("./ReaderView"), collections: [...COMMON_COLLECTIONS, "userSettings", "readerAnnotations", "media"] },
  ],
  fileViews: ["reader"],
  // Loaded on the first call, so the area's entry stays small.
  oruHosts: (s) => ({
    reader: lazyService(() => import("./oruHost").then((m) => m.readerHost(s)), ["open", "read", "navigate"]),
  }),
});
