// The graph's view state for the session: pan, zoom, the selected node, the
// template and workflow switches, what is hidden and the search text.
import { pageSlice } from "../../core/pageState";
import { TEMPLATES_FOLDER } from "../../core/notes/systemIds";

export interface GraphPageState {
  panX: number;
  panY: number;
  zoom: number;
  selected: string | null;
  templates: boolean;
  workflows: boolean;
  hiddenEdgeTypes: string[];
  hiddenNodeTypes: string[];
  hiddenNodeKeys: string[];
  search: string;
}

export const graphState = pageSlice<GraphPageState>("graph", () => ({
  panX: 0, panY: 0, zoom: 1, selected: null, templates: true, workflows: true,
  hiddenEdgeTypes: [], hiddenNodeTypes: [], hiddenNodeKeys: [`folder:${TEMPLATES_FOLDER}`], search: "",
}));
