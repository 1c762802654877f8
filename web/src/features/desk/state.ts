// The Desk's page-state slice and its local storage key.
import { pageSlice } from "../../core/pageState";

// The list or grid view of the listing.
export const DESK_VIEW_MODE_KEY = "fg_view_mode";

export const deskState = pageSlice("desk", () => ({
  activeTab: "files", selectedFolder: null as string | null, selectedTags: [] as string[], showOrganize: true,
  tagPanelSelectedIds: [] as string[], timeFilter: null as string | null, fileTypeFilter: "all", scope: "mine",
  selectedSharedGroup: null as string | null, sharedWithYou: false, scrollTop: 0, graphPanX: 0, graphPanY: 0, graphZoom: 1,
  graphSelectedNodeKey: null as string | null,
  search: "", sort: "recent", page: 0, showSystem: false,
}));
