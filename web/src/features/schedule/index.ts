// The public booking page of a scheduling link.
import { defineArea } from "../../core/feature";

export default defineArea({
  id: "schedule",
  standalone: [{ page: "ScheduleGuest", title: "Book a time", matches: (path) => /^\/schedule\/[^/]+\/?$/.test(path), load: () => import("./GuestView") }],
});
