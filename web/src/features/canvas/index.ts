// Canvases: drawing boards of pages and layers.
import { defineArea, lazyService } from "../../core/feature";
import { FILE_COLLECTIONS } from "../../core/collections";
import { RECENT_COLOURS_KEY, SLOPPINESS_KEY } from "./keys";

export default defineArea({
  id: "canvas",
  routes: [
    { path: "/drawings/:id", view: "Drawing", title: "Canvas", load: () => import("./CanvasView"), collections: FILE_COLLECTIONS },
  ],
  fileViews: ["drawing"],
  storage: { names: [SLOPPINESS_KEY, RECENT_COLOURS_KEY] },
  // Loaded on the first call, so the area's entry stays small.
  oruHosts: (s) => ({
    canvas: lazyService(() => import("./oruHost").then((m) => m.canvasHost(s)), ["read", "diagram", "edit"]),
  }),
});
