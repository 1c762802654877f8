// The file views other than notes and projects: each opens one file by id.
import { defineArea } from "../../core/feature";
import { COMMON_COLLECTIONS, FILE_COLLECTIONS } from "../../core/collections";
import { notAvailableYet } from "../../ui/placeholders";

const load = notAvailableYet;

export default defineArea({
  id: "files",
  routes: [
    { path: "/sheets/:id", view: "Sheet", load, collections: [...FILE_COLLECTIONS, "participations"] },
    { path: "/drawings/:id", view: "Drawing", load, collections: FILE_COLLECTIONS },
    { path: "/docs/:id", view: "Docs", load, collections: FILE_COLLECTIONS },
    { path: "/audio/:id", view: "AudioNote", load, collections: [...COMMON_COLLECTIONS, "userSettings"] },
    { path: "/reader/:id", view: "Reader", load, collections: [...COMMON_COLLECTIONS, "userSettings", "readerAnnotations"] },
    { path: "/slides/:id", view: "Slides", load, collections: FILE_COLLECTIONS },
    { path: "/stores/:id", view: "Store", load, collections: [...COMMON_COLLECTIONS, "profiles", "userSettings"] },
    { path: "/pages/:id", view: "PageView", load, collections: [...COMMON_COLLECTIONS, "profiles", "userSettings"] },
    { path: "/images/:id", view: "Image", load, collections: FILE_COLLECTIONS },
    { path: "/videos/:id", view: "Video", load, collections: [...COMMON_COLLECTIONS, "userSettings"] },
    { path: "/streams/:id", view: "StreamEditor", load, collections: ["files", "folders", "tags", "profiles", "userSettings", "sharedEntities"] },
  ],
});
