// Desk: the files, graph and tags of the workspace.
import { LayoutGrid, Network } from "lucide-solid";
import { defineArea } from "../../core/feature";
import { deskState, DESK_VIEW_MODE_KEY } from "./state";
import { goTo } from "../../core/router/shortcuts";
import { COMMON_COLLECTIONS } from "../../core/collections";
import { QuickSearch } from "./QuickSearch";

export { deskState, DESK_VIEW_MODE_KEY };

export default defineArea({
  id: "desk",
  routes: [
    { path: "/desk", view: "Desk", title: "Desk", load: () => import("./DeskView"),
      collections: [...COMMON_COLLECTIONS, "userSettings", "sharedEntities", "collabInvites", "groups"] },
    { path: "/notes", view: "redirect", redirect: () => "/desk?tab=files" },
  ],
  navigation: [{
    id: "desk", label: "Desk", href: "/desk", icon: LayoutGrid, start: true, mobileTab: true,
    views: [{ id: "graph", label: "Graph", href: "/desk?tab=graph", icon: Network }],
  }],
  shortcuts: [goTo("nav-desk", "g d", "Go to Desk", "/desk")],
  frameOverlay: QuickSearch,
  pageState: deskState,
  storage: { names: [DESK_VIEW_MODE_KEY] },
});
