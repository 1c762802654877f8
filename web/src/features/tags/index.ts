// The tag view with its graph.
import { defineArea } from "../../core/feature";
import { COMMON_COLLECTIONS } from "../../core/collections";
import { notAvailableYet } from "../../ui/placeholders";

export default defineArea({
  id: "tags",
  routes: [{ path: "/tags/:name", view: "TagView", title: "Tag", load: notAvailableYet, collections: [...COMMON_COLLECTIONS, "userSettings"] }],
});
