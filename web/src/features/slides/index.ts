// Slides: presentation decks.
import { defineArea, lazyService } from "../../core/feature";
import { FILE_COLLECTIONS } from "../../core/collections";
import { EXACT_TIMING_KEY, NOTES_OPEN_KEY, PROPERTIES_PANEL_KEY } from "./keys";

export default defineArea({
  id: "slides",
  routes: [
    { path: "/slides/:id", view: "Slides", title: "Slides", load: () => import("./SlidesView"), collections: FILE_COLLECTIONS },
  ],
  fileViews: ["slides"],
  storage: { names: [NOTES_OPEN_KEY, PROPERTIES_PANEL_KEY, EXACT_TIMING_KEY] },
  // Loaded on the first call, so the area's entry stays small.
  oruHosts: (s) => ({
    slides: lazyService(() => import("./oruHost").then((m) => m.slidesHost(s)), [
      "read", "add", "remove", "reorder", "duplicate", "setText", "setNotes",
      "composeDeck", "compose", "setTheme", "addImage", "addDiagram", "setTransition", "setAnimation", "setBuildOrder",
    ]),
  }),
});
