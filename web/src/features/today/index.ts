// Home: the day of the acting profile (Today). "/today" is an address of the
// application's own that opens the start page; the Today screen is the Home
// view and reads its day from "?date=".
import { defineArea } from "../../core/feature";
import { TIMER_KEY } from "./focus";

export default defineArea({
  id: "home",
  routes: [{
    path: "/home", view: "Home", title: "Today", load: () => import("./TodayView"),
    collections: ["files", "profiles", "userSettings"],
  }],
  frameEntries: [{ id: "today", label: "Today", href: "/home" }],
  // The focus timer is this device's own and stays over a sign-out.
  storage: { names: [TIMER_KEY] },
});
