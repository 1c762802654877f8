// The link graph: lent to the Desk's graph tab (the slot "desk.graph").
import { defineArea } from "../../core/feature";
import { graphState } from "./state";

export default defineArea({
  id: "graph",
  embeds: [{ slot: "desk.graph", load: () => import("./GraphView") }],
  pageState: graphState,
});
