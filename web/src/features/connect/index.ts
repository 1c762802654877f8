// Connect: conversations, people, rooms and connection requests.
import { MessagesSquare } from "lucide-solid";
import { defineArea } from "../../core/feature";
import { pageSlice } from "../../core/pageState";
import { goTo } from "../../core/router/shortcuts";
import { notAvailableYet } from "../../ui/placeholders";

export const CONNECT_LABELS_KEY = "fg_connect_labels";
export const READ_RECEIPTS_ENABLED_KEY = "fg_read_receipts_enabled";

export const connectState = pageSlice("connect", () => ({ activeTab: "conversations" }));

export default defineArea({
  id: "connect",
  routes: [
    { path: "/connect/:conversationId?", view: "Messages", title: "Connect", load: notAvailableYet },
    { path: "/people/:fingerprint", view: "PersonPage", title: "Person", load: notAvailableYet },
    { path: "/rooms/:roomId", view: "RoomJoin", title: "Join a room", load: notAvailableYet },
    {
      path: "/messages/:conversationId?", view: "redirect",
      redirect: (p, search) => "/connect" + (p.conversationId ? "/" + encodeURIComponent(p.conversationId) : "") + search,
    },
  ],
  standalone: [{ page: "ConnectOpen", title: "Connection request", matches: (path) => path === "/connect/open", load: notAvailableYet }],
  navigation: [{ id: "connect", label: "Connect", href: "/connect", icon: MessagesSquare, mobileTab: true }],
  shortcuts: [goTo("nav-connect", "g k", "Go to Connect", "/connect")],
  pageState: connectState,
  storage: {
    names: [CONNECT_LABELS_KEY, READ_RECEIPTS_ENABLED_KEY],
    purge: [{ step: "accountScopedReview", local: [CONNECT_LABELS_KEY, READ_RECEIPTS_ENABLED_KEY] }],
  },
  // A first address with ?conv= opens that conversation.
  startQuery: (search) => {
    const conv = search.get("conv");
    return conv === null ? null : "/connect/" + encodeURIComponent(conv);
  },
});
