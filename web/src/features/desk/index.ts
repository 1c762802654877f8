// Desk: the files, graph and tags of the workspace.
import { LayoutGrid, Network } from "lucide-solid";
import { defineArea } from "../../core/feature";
import { pageSlice } from "../../core/pageState";
import { goTo } from "../../core/router/shortcuts";
import { COMMON_COLLECTIONS } from "../../core/collections";
import { notAvailableYet } from "../../ui/placeholders";

export const deskState = pageSlice("desk", () => ({
  activeTab: "files", selectedFolder: null as string | null, selectedTags: [] as string[], showOrganize: true,
  tagPanelSelectedIds: [] as string[], timeFilter: null as string | null, fileTypeFilter: "all", scope: "mine",
  selectedSharedGroup: null as string | null, scrollTop: 0, graphPanX: 0, graphPanY: 0, graphZoom: 1,
  graphSelectedNodeKey: null as string | null,
}));

export default defineArea({
  id: "desk",
  routes: [
    { path: "/desk", view: "Desk", title: "Desk", load: notAvailableYet,
      collections: [...COMMON_COLLECTIONS, "userSettings", "sharedEntities", "collabInvites", "groups"] },
    { path: "/notes", view: "redirect", redirect: () => "/desk?tab=files" },
  ],
  navigation: [{
    id: "desk", label: "Desk", href: "/desk", icon: LayoutGrid, start: true, mobileTab: true,
    views: [{ id: "graph", label: "Graph", href: "/desk?tab=graph", icon: Network }],
  }],
  shortcuts: [goTo("nav-desk", "g d", "Go to Desk", "/desk")],
  pageState: deskState,
});
