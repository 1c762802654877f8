// Discover: the digest of stories and the subscriptions, lent to Today's
// screen ("/home", the slot "today.discover"); "/discover" itself leads to
// the start page, as the route table has it.
import { defineArea } from "../../core/feature";
import { DISCOVER_TAB_KEY } from "./keys";

export default defineArea({
  id: "discover",
  embeds: [{ slot: "today.discover", load: () => import("./DiscoverPanel") }],
  storage: { names: [DISCOVER_TAB_KEY] },
});
