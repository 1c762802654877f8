// The Tasks screen's storage name and page state.
import { pageSlice } from "../../core/pageState";

export const FOLDED_LANES_KEY = "fg:tasks-folded-lanes";

// The tag filter stays while the user moves between screens.
export const tasksState = pageSlice("tasks", () => ({ selectedTags: [] as string[] }));
