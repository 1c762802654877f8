// Home: the day of the acting profile (Today). "/today" is an address of the
// application's own that opens the start page; the Today screen is the Home
// view and reads its day from "?date=".
import { defineArea } from "../../core/feature";

export default defineArea({
  id: "home",
  routes: [{
    path: "/home", view: "Home", title: "Today", load: () => import("./TodayView"),
    collections: ["files", "profiles", "userSettings"],
  }],
});
