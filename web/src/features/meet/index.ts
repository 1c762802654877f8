// A guest's entry to a call room (the room's secret follows "#" in the link).
import { defineArea } from "../../core/feature";
import { notAvailableYet } from "../../ui/placeholders";

export default defineArea({
  id: "meet",
  standalone: [{ page: "MeetGuest", title: "Join a call", matches: (path) => /^\/meet\/[^/]+\/?$/.test(path), load: notAvailableYet }],
});
