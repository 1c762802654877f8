// Connect: conversations, people, rooms and connection requests.
import { MessagesSquare } from "lucide-solid";
import { defineArea } from "../../core/feature";
import { goTo } from "../../core/router/shortcuts";
import { CONNECT_LABELS_KEY, PENDING_LINK_KEY, READ_RECEIPTS_ENABLED_KEY, connectState } from "./state";
import { RECENTS_KEY, SKIN_KEY } from "./emoji";
import { connectStart } from "./start";

export { CONNECT_LABELS_KEY, READ_RECEIPTS_ENABLED_KEY, connectState } from "./state";

const MESSAGING_COLLECTIONS = ["contacts", "conversations", "messages", "messagingIdentity", "posts", "postComments", "postReactions"];

export default defineArea({
  ...connectStart,
  routes: [
    { path: "/connect/:conversationId?", view: "Messages", title: "Connect", load: () => import("./ConnectView"), collections: MESSAGING_COLLECTIONS },
    { path: "/people/:fingerprint", view: "PersonPage", title: "Person", load: () => import("./PersonView"), collections: MESSAGING_COLLECTIONS },
    { path: "/rooms/:roomId", view: "RoomJoin", title: "Join a room", load: () => import("./RoomView"), collections: MESSAGING_COLLECTIONS },
    {
      path: "/messages/:conversationId?", view: "redirect",
      redirect: (p, search) => "/connect" + (p.conversationId ? "/" + encodeURIComponent(p.conversationId) : "") + search,
    },
  ],
  navigation: [{ id: "connect", label: "Connect", href: "/connect", icon: MessagesSquare, mobileTab: true }],
  shortcuts: [goTo("nav-connect", "g k", "Go to Connect", "/connect")],
  pageState: connectState,
  storage: {
    names: [CONNECT_LABELS_KEY, READ_RECEIPTS_ENABLED_KEY, PENDING_LINK_KEY, RECENTS_KEY, SKIN_KEY],
    purge: [{ step: "accountScopedReview", local: [CONNECT_LABELS_KEY, READ_RECEIPTS_ENABLED_KEY] }],
  },
  // A first address with ?conv= opens that conversation.
  startQuery: (search) => {
    const conv = search.get("conv");
    return conv === null ? null : "/connect/" + encodeURIComponent(conv);
  },
});
