// Slides: presentation decks.
import { defineArea } from "../../core/feature";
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
  oruHosts: (s) => {
    const host = () => import("./oruHost").then((m) => m.slidesHost(s));
    type Edit = import("./oruHost").SlideEdit;
    return {
      slides: {
        read: async (fileId: string) => (await host()).read(fileId),
        add: async (fileId: string, e: Edit) => (await host()).add(fileId, e),
        remove: async (fileId: string, e: Edit) => (await host()).remove(fileId, e),
        reorder: async (fileId: string, e: Edit) => (await host()).reorder(fileId, e),
        duplicate: async (fileId: string, e: Edit) => (await host()).duplicate(fileId, e),
        setText: async (fileId: string, e: Edit) => (await host()).setText(fileId, e),
        setNotes: async (fileId: string, e: Edit) => (await host()).setNotes(fileId, e),
      },
    };
  },
});
