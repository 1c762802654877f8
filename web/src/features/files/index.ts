// The file views other than notes and projects: each opens one file by id.
import { defineArea } from "../../core/feature";
import { COMMON_COLLECTIONS, FILE_COLLECTIONS } from "../../core/collections";
import { notAvailableYet } from "../../ui/placeholders";

const load = notAvailableYet;

export default defineArea({
  id: "files",
  routes: [
    { path: "/stores/:id", view: "Store", title: "Record store", load, collections: [...COMMON_COLLECTIONS, "profiles", "userSettings"] },
    { path: "/images/:id", view: "Image", title: "Image", load, collections: FILE_COLLECTIONS },
    { path: "/videos/:id", view: "Video", title: "Video", load, collections: [...COMMON_COLLECTIONS, "userSettings"] },
  ],
});
