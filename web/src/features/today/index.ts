// Today: the day of the acting profile, at the route "/home" (the Home
// view). "/today" is an address of the application's own that opens the
// start page; the screen reads its day from "?date=".
import { defineArea } from "../../core/feature";
import { workflowsSlice } from "../../core/data/workflows";
import AutomationRunner from "./AutomationRunner";
import { RUNNER_LOCK } from "./runner";
import { TIMER_KEY } from "../../core/planning/focus";

export default defineArea({
  id: "today",
  // Workflows and the routine runner, which runs approved automations
  // while the application runs.
  data: [workflowsSlice],
  frameOverlay: AutomationRunner,
  routes: [{
    path: "/home", view: "Home", title: "Today", load: () => import("./TodayView"),
    collections: ["files", "profiles", "userSettings", "workflowTemplates", "subscriptions", "subscriptionItems", "digests", "discoverPreferences"],
  }],
  frameEntries: [{ id: "today", label: "Today", href: "/home" }],
  // The focus timer is this device's own and stays over a sign-out.
  storage: { names: [TIMER_KEY, RUNNER_LOCK] },
});
