// A connection request's page, chosen by path at the page's start.
import type { StartArea } from "../../core/feature";

export const connectStart = {
  id: "connect",
  standalone: [{ page: "ConnectOpen", title: "Connection request", matches: (path) => path === "/connect/open", load: () => import("./OpenView") }],
} satisfies StartArea;
