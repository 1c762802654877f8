// Navigation preferences: which main pages the sidebar shows, and which page
// "/" opens.
export const MAIN_PAGES = ["desk", "calendar", "tasks", "connect", "listen"] as const;
export type MainPage = (typeof MAIN_PAGES)[number];
export type NavEntry = MainPage | "desk:graph";
export const DESK_VIEWS = ["graph"] as const;
export const MAX_SIDEBAR = 8;

export const NAV_ENTRIES: Record<NavEntry, { label: string; href: string }> = {
  desk: { label: "Desk", href: "/desk" },
  "desk:graph": { label: "Graph", href: "/desk?tab=graph" },
  calendar: { label: "Calendar", href: "/calendar" },
  tasks: { label: "Tasks", href: "/tasks" },
  connect: { label: "Connect", href: "/connect" },
  listen: { label: "Listen", href: "/listen" },
};

export interface NavigationPreferences {
  hiddenPages: MainPage[];
  pinnedDeskViews: "graph"[];
  defaultPage: NavEntry;
  mobileTabs: NavEntry[];
}

export const DEFAULT_NAVIGATION: NavigationPreferences = {
  hiddenPages: ["listen"],
  pinnedDeskViews: [],
  defaultPage: "desk",
  mobileTabs: ["desk", "calendar", "tasks", "connect"],
};

const isMain = (v: unknown): v is MainPage => (MAIN_PAGES as readonly unknown[]).includes(v);
const legacy = (v: unknown) => (v === "desk:tasks" ? "tasks" : v);
function uniqueOf<T>(list: unknown, keep: (v: unknown) => v is T): T[] {
  if (!Array.isArray(list)) return [];
  const out: T[] = [];
  for (const v of list) if (keep(v) && !out.includes(v)) out.push(v);
  return out;
}

export function visibleEntries(p: Pick<NavigationPreferences, "hiddenPages" | "pinnedDeskViews">): NavEntry[] {
  const out: NavEntry[] = [];
  for (const page of MAIN_PAGES) {
    if (p.hiddenPages.includes(page)) continue;
    out.push(page);
    if (page === "desk") p.pinnedDeskViews.forEach((v) => out.push(`desk:${v}`));
  }
  return out;
}

export function normalizeNavigation(raw: unknown): NavigationPreferences {
  const r = (raw && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
  let hiddenPages = Array.isArray(r.hiddenPages) ? uniqueOf(r.hiddenPages, isMain) : [...DEFAULT_NAVIGATION.hiddenPages];
  if (MAIN_PAGES.every((p) => hiddenPages.includes(p))) hiddenPages = [];
  const visibleMain = MAIN_PAGES.filter((p) => !hiddenPages.includes(p));
  const pinnedAll = uniqueOf(r.pinnedDeskViews, (v): v is "graph" => v === "graph");
  const room = Math.max(0, MAX_SIDEBAR - visibleMain.length);
  const pinnedDeskViews = pinnedAll.slice(0, room);
  const visible = visibleEntries({ hiddenPages, pinnedDeskViews });
  const wanted = legacy(r.defaultPage);
  const defaultPage: NavEntry = visible.includes(wanted as NavEntry) ? (wanted as NavEntry) : visible.includes("desk") ? "desk" : visible[0];
  const tabSource = Array.isArray(r.mobileTabs) ? r.mobileTabs.map(legacy) : DEFAULT_NAVIGATION.mobileTabs;
  const tabs = uniqueOf(tabSource, (v): v is NavEntry =>
    (isMain(v) && visibleMain.includes(v)) || (v === "desk:graph" && visibleMain.includes("desk"))).slice(0, 4);
  for (const e of visible) { if (tabs.length >= 4) break; if (!tabs.includes(e)) tabs.push(e); }
  return { hiddenPages, pinnedDeskViews, defaultPage, mobileTabs: tabs };
}

export function hidePage(p: NavigationPreferences, page: MainPage): NavigationPreferences {
  return normalizeNavigation({ ...p, hiddenPages: [...p.hiddenPages, page] });
}
export function showPage(p: NavigationPreferences, page: MainPage): NavigationPreferences {
  return normalizeNavigation({ ...p, hiddenPages: p.hiddenPages.filter((x) => x !== page) });
}
export function pinDeskView(p: NavigationPreferences, view: "graph"): NavigationPreferences {
  if (p.pinnedDeskViews.includes(view) || visibleEntries(p).length >= MAX_SIDEBAR) return p;
  return normalizeNavigation({ ...p, pinnedDeskViews: [...p.pinnedDeskViews, view] });
}
export function moveTab(p: NavigationPreferences, tab: NavEntry, index: number): NavigationPreferences {
  const tabs = [...p.mobileTabs];
  const at = tabs.indexOf(tab);
  if (at >= 0) [tabs[at], tabs[index]] = [tabs[index], tabs[at]];
  else tabs[index] = tab;
  return normalizeNavigation({ ...p, mobileTabs: tabs });
}

export function startPath(p: NavigationPreferences): string {
  return NAV_ENTRIES[p.defaultPage].href;
}
