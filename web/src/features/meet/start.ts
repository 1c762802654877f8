// A guest's entry to a call room, chosen by path at the page's start.
import type { StartArea } from "../../core/feature";

export const meetStart = {
  id: "meet",
  standalone: [{ page: "MeetGuest", title: "Join a call", matches: (path) => /^\/meet\/[^/]+\/?$/.test(path), load: () => import("./MeetView") }],
} satisfies StartArea;
