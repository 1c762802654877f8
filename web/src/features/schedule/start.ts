// The public booking page of a scheduling link, chosen by path at the page's start.
import type { StartArea } from "../../core/feature";

export const scheduleStart = {
  id: "schedule",
  standalone: [{ page: "ScheduleGuest", title: "Book a time", matches: (path) => /^\/schedule\/[^/]+\/?$/.test(path), load: () => import("./GuestView") }],
} satisfies StartArea;
