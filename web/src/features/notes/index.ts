// Notes: the note editor and the notes list's state.
import { defineArea } from "../../core/feature";
import { COMMON_COLLECTIONS } from "../../core/collections";
import { pageSlice } from "../../core/pageState";

export const notesState = pageSlice("notes", () => ({
  search: "", selectedFolder: null as string | null, selectedTags: [] as string[], showOrganize: true,
  sortBy: "updated", sortOrder: "desc" as "asc" | "desc",
}));

export default defineArea({
  id: "notes",
  routes: [
    { path: "/notes/:id", view: "Editor", title: "Note", load: () => import("./NoteView"), collections: [...COMMON_COLLECTIONS, "userSettings", "sharedEntities", "workflowRuns"] },
  ],
  fileViews: ["markdown"],
  pageState: notesState,
});
