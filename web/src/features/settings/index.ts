// Settings, and the shortcut that goes there and back.
import { defineArea } from "../../core/feature";
import type { GlobalShortcut } from "../../core/router/shortcuts";

export function isSettingsPath(path: string): boolean {
  return path === "/settings" || path.startsWith("/settings/") || path.startsWith("/settings?");
}

const RETURN = "settings:return";
// Where "g s" goes back to when nothing was remembered yet.
export const FIRST_SETTINGS_RETURN = "/today";

const toggleSettings: GlobalShortcut = {
  id: "toggle-settings", keys: "g s", category: "navigation", description: "Settings", scope: "global",
  run(c) {
    const loc = c.location();
    if (isSettingsPath(loc.path)) c.navigate(c.memory.get(RETURN) ?? FIRST_SETTINGS_RETURN);
    else { c.memory.set(RETURN, loc.path + loc.search); c.navigate("/settings"); }
  },
};

export default defineArea({
  id: "settings",
  routes: [{ path: "/settings", view: "Settings", title: "Settings", load: () => import("./SettingsView") }],
  frameEntries: [{ id: "settings", label: "Settings", href: "/settings" }],
  shortcuts: [toggleSettings],
});
