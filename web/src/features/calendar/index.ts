// Calendar: events, daily pages and calendar connections.
import { CalendarDays } from "lucide-solid";
import { defineArea, lazyService } from "../../core/feature";
import { goTo } from "../../core/router/shortcuts";
import { todayIso } from "../../core/planning/today";
import { FILTERS_KEY } from "./filters";
import { OAUTH_STATE_KEY } from "./accounts/keys";
import { calendarState } from "./state";
import { EventReminders } from "./EventReminders";
import { schedulingSlice } from "../../core/data/scheduling";


export { calendarState };

export default defineArea({
  id: "calendar",
  routes: [
    { path: "/calendar", view: "Calendar", title: "Calendar", load: () => import("./CalendarView"),
      collections: ["files", "profiles", "tasks", "tags", "events", "calendarSources", "integrationAccounts", "routineConfigs", "routineEntries", "persons", "participations", "userSettings", "schedulingLinks"] },
    // Where a calendar provider's authorization returns.
    { path: "/oauth/callback", view: "OAuthCallback", title: "Calendar connection", load: () => import("./accounts/OAuthCallback") },
  ],
  navigation: [{ id: "calendar", label: "Calendar", href: "/calendar", icon: CalendarDays, mobileTab: true }],
  shortcuts: [
    goTo("nav-calendar", "g c", "Go to Calendar", "/calendar"),
    goTo("nav-journal", "g j", "Go to today", () => `/calendar?view=day&date=${todayIso()}`),
  ],
  // The assistant's connections (the calendar accounts), loaded on the
  // first call so the area's entry stays small.
  oruHosts: (s, runtime): Record<string, object> => (runtime ? {
    connections: lazyService(() => Promise.all([import("./oruHost"), import("./accounts/runtime"), import("./accounts/setupRequest"), import("../../core/router/location"), import("../../platform/info")])
      .then(([m, r, setup, location, info]) => {
        const connector = r.connectorFor(runtime);
        return m.connectionsHost({
          accounts: s.planning.integrationAccounts, surface: m.surfaceOf(info.platformInfo),
          disconnect: connector ? (id) => connector.disconnect(id) : null, open: (kind) => { setup.requestSetup(kind); location.navigate("/settings"); },
        });
      }), ["list", "openSetup", "remove"]),
  } : {}),
  embeds: [{ slot: "settings.calendar", load: () => import("./accounts/CalendarAccounts") }],
  frameOverlay: EventReminders,
  data: [schedulingSlice],
  pageState: calendarState,
  storage: { names: [OAUTH_STATE_KEY, FILTERS_KEY] },
});
