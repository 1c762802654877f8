// Discover: the digest of stories and the subscriptions, lent to Today's
// screen ("/home", the slot "today.discover", and its feed section's "Add
// subscription", "today.add-subscription"); "/discover" itself leads to
// the start page, as the route table has it. Its preferences are a section
// of Settings ("/settings#discover").
import { defineArea } from "../../core/feature";
import { DISCOVER_TAB_KEY } from "./keys";

export default defineArea({
  id: "discover",
  embeds: [
    { slot: "today.discover", load: () => import("./DiscoverPanel") },
    { slot: "today.add-subscription", load: () => import("./TodayAddSubscription") },
    { slot: "settings.discover", load: () => import("./DiscoverSettings") },
  ],
  storage: { names: [DISCOVER_TAB_KEY] },
});
