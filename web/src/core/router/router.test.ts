import { describe, expect, it } from "vitest";
import { isRouteRequestPath, matchRoute, standalonePageFor } from "./routes";
import { DEFAULT_NAVIGATION, normalizeNavigation, pinDeskView, startPath, visibleEntries, moveTab } from "./navigation";
import { GLOBAL_SHORTCUTS, SequenceMatcher } from "./shortcuts";

describe("standalone pages", () => {
  it.each([
    ["/auth/device", "AuthDevice"], ["/auth", "AuthCallback"], ["/auth/callback", "AuthCallback"],
    ["/connect/open", "ConnectOpen"], ["/account/delete", "AccountDelete"], ["/account/delete/", "AccountDelete"],
    ["/schedule/abc", "ScheduleGuest"], ["/schedule/abc/", "ScheduleGuest"], ["/schedule/a/b", null],
    ["/meet/room", "MeetGuest"], ["/connect", null], ["/", null],
  ])("%s → %s", (path, page) => expect(standalonePageFor(path)).toBe(page));
});

describe("workspace routes", () => {
  it.each([
    ["/", "Start", {}], ["/desk", "Desk", {}], ["/oru", "Oru", {}], ["/oru/x1", "Oru", { id: "x1" }],
    ["/connect/c%2F1", "Messages", { conversationId: "c/1" }], ["/notes/n1", "Editor", { id: "n1" }],
    ["/notes", "redirect", {}], ["/people", null, {}], ["/nowhere", null, {}], ["/desk/extra", null, {}],
  ])("%s → %s", (path, view, params) => {
    const m = matchRoute(path);
    expect(m.route?.view ?? null).toBe(view);
    expect(m.params).toEqual(params);
  });

  it.each([
    ["/messages", "", "/connect"], ["/messages/c1", "?x=1", "/connect/c1?x=1"], ["/notes", "", "/desk?tab=files"],
    ["/sounds", "", "/listen"], ["/today", "", "/"], ["/ferns/7", "", "/"],
  ])("%s%s redirects to %s", (path, search, to) => {
    const m = matchRoute(path);
    expect(m.route?.redirect?.(m.params, search)).toBe(to);
  });

  it.each([["/tasks", true], ["//evil.example", false], ["tasks", false], [42, false]])("route request %s accepted: %s", (p, ok) =>
    expect(isRouteRequestPath(p)).toBe(ok));
});

describe("navigation preferences", () => {
  it("defaults hide Listen and open Desk", () => {
    const p = normalizeNavigation(undefined);
    expect(p).toEqual(DEFAULT_NAVIGATION);
    expect(visibleEntries(p)).toEqual(["desk", "calendar", "tasks", "connect"]);
    expect(startPath(p)).toBe("/desk");
  });

  it("all pages hidden shows them all again", () => {
    const p = normalizeNavigation({ hiddenPages: ["desk", "calendar", "tasks", "connect", "listen"] });
    expect(p.hiddenPages).toEqual([]);
  });

  it("a hidden default page falls back to desk; desk:tasks means tasks", () => {
    expect(normalizeNavigation({ defaultPage: "listen", hiddenPages: ["listen"] }).defaultPage).toBe("desk");
    expect(normalizeNavigation({ defaultPage: "desk:tasks" }).defaultPage).toBe("tasks");
    expect(normalizeNavigation({ defaultPage: "tasks", hiddenPages: ["desk", "tasks"] }).defaultPage).toBe("calendar");
  });

  it("pins fit the eight-entry sidebar", () => {
    const p = normalizeNavigation({ hiddenPages: [], pinnedDeskViews: ["graph", "graph", "bogus"] });
    expect(p.pinnedDeskViews).toEqual(["graph"]);
    expect(visibleEntries(p)).toEqual(["desk", "desk:graph", "calendar", "tasks", "connect", "listen"]);
    expect(pinDeskView(p, "graph")).toBe(p);
  });

  it("mobile tabs keep visible entries, up to four, filled in order", () => {
    expect(normalizeNavigation({ mobileTabs: ["listen", "tasks", "tasks"] }).mobileTabs).toEqual(["tasks", "desk", "calendar", "connect"]);
    const p = normalizeNavigation({ hiddenPages: [], pinnedDeskViews: ["graph"], mobileTabs: ["desk:graph", "desk:tasks"] });
    expect(p.mobileTabs).toEqual(["desk:graph", "tasks", "desk", "calendar"]);
    expect(moveTab(normalizeNavigation({}), "connect", 0).mobileTabs).toEqual(["connect", "calendar", "tasks", "desk"]);
  });
});

describe("key sequences", () => {
  const press = (m: SequenceMatcher, key: string, extra: Partial<{ editable: boolean; shiftKey: boolean }> = {}) =>
    m.press({ key, editable: false, ...extra });

  it("g t goes to Tasks; g then a pause then t does not", () => {
    let now = 0;
    const m = new SequenceMatcher(GLOBAL_SHORTCUTS, () => now);
    expect(press(m, "g")).toBe("consumed");
    expect(press(m, "t")).toBe("nav-tasks");
    expect(press(m, "g")).toBe("consumed");
    now += 1001;
    expect(press(m, "t")).toBeNull();
  });

  it("keys in a text field never advance a sequence; chords still run", () => {
    const m = new SequenceMatcher(GLOBAL_SHORTCUTS);
    expect(press(m, "g", { editable: true })).toBeNull();
    expect(press(m, "t", { editable: true })).toBeNull();
    expect(press(m, "G", { shiftKey: true, editable: true })).toBe("scroll-bottom");
  });

  it("g g scrolls to the top; escape clears; a miss restarts with the key alone", () => {
    const m = new SequenceMatcher(GLOBAL_SHORTCUTS);
    press(m, "g");
    expect(press(m, "g")).toBe("scroll-top");
    press(m, "g");
    expect(press(m, "Escape")).toBeNull();
    expect(press(m, "t")).toBeNull();
    press(m, "g");
    expect(press(m, "j")).toBe("nav-journal");
    press(m, ",");
    expect(press(m, "j")).toBe("list-next");
    expect(press(m, "/")).toBe("quick-search");
  });
});
