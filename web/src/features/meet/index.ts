// A guest's entry to a call room (the room's secret follows "#" in the link).
import { defineArea } from "../../core/feature";

export default defineArea({
  id: "meet",
  standalone: [{ page: "MeetGuest", title: "Join a call", matches: (path) => /^\/meet\/[^/]+\/?$/.test(path), load: () => import("./MeetView") }],
});
