// Navigation preferences: which main pages the sidebar shows, and which page
// "/" opens. The main pages are those the feature areas declare, in registry
// order; a page may offer views that can be pinned as entries of their own
// (entry id "page:view", right after the page).
import type { Component } from "solid-js";

export type NavIcon = Component<{ size?: number }>;

export interface NavView {
  id: string;
  label: string;
  href: string;
  icon: NavIcon;
}

export interface NavPage {
  id: string;
  label: string;
  href: string;
  icon: NavIcon;
  // Not in the sidebar until the user shows it.
  hiddenByDefault?: boolean;
  // Among the phone tab bar's first tabs.
  mobileTab?: boolean;
  // The page "/" opens by default; "/" then shows it directly.
  start?: boolean;
  // Older ids stored preferences may still hold for this page.
  aliases?: readonly string[];
  views?: readonly NavView[];
}

export type NavEntry = string;

// The stored record (the user's preferences, key "navigation").
export interface NavigationPreferences {
  hiddenPages: string[];
  pinnedDeskViews: string[];
  defaultPage: NavEntry;
  mobileTabs: NavEntry[];
}

export const MAX_SIDEBAR = 8;
export const MAX_MOBILE_TABS = 4;

export interface NavEntryInfo {
  id: NavEntry;
  label: string;
  href: string;
  icon: NavIcon;
}

export interface Navigation {
  pages: readonly NavPage[];
  defaults: NavigationPreferences;
  entry(id: NavEntry): NavEntryInfo | undefined;
  visibleEntries(p: Pick<NavigationPreferences, "hiddenPages" | "pinnedDeskViews">): NavEntry[];
  normalize(raw: unknown): NavigationPreferences;
  hidePage(p: NavigationPreferences, page: string): NavigationPreferences;
  showPage(p: NavigationPreferences, page: string): NavigationPreferences;
  pinView(p: NavigationPreferences, view: string): NavigationPreferences;
  moveTab(p: NavigationPreferences, tab: NavEntry, index: number): NavigationPreferences;
  startPath(p: NavigationPreferences): string;
  // The sidebar entry a location belongs to: "/" is the start page's; a
  // pinned view whose link (query included) matches wins over its page.
  activeEntry(p: NavigationPreferences, path: string, search: string): NavEntry | null;
  // The entry "/" shows directly instead of redirecting.
  startPage: NavEntry;
}

function uniqueOf<T>(list: unknown, keep: (v: unknown) => v is T): T[] {
  if (!Array.isArray(list)) return [];
  const out: T[] = [];
  for (const v of list) if (keep(v) && !out.includes(v)) out.push(v);
  return out;
}

export function createNavigation(pages: readonly NavPage[]): Navigation {
  const ids = pages.map((p) => p.id);
  const entries = new Map<NavEntry, NavEntryInfo>();
  const owner = new Map<string, NavPage>(); // view id → its page
  for (const page of pages) {
    entries.set(page.id, page);
    for (const v of page.views ?? []) {
      entries.set(`${page.id}:${v.id}`, { ...v, id: `${page.id}:${v.id}` });
      owner.set(v.id, page);
    }
  }
  const aliases = new Map<string, string>(pages.flatMap((p) => (p.aliases ?? []).map((a) => [a, p.id] as [string, string])));
  const isMain = (v: unknown): v is string => typeof v === "string" && ids.includes(v);
  const isView = (v: unknown): v is string => typeof v === "string" && owner.has(v);
  const legacy = (v: unknown) => (typeof v === "string" ? aliases.get(v) ?? v : v);
  const startPage = (pages.find((p) => p.start) ?? pages[0])?.id ?? "";

  const visibleEntries: Navigation["visibleEntries"] = (p) => {
    const out: NavEntry[] = [];
    for (const page of pages) {
      if (p.hiddenPages.includes(page.id)) continue;
      out.push(page.id);
      for (const v of p.pinnedDeskViews) if (owner.get(v) === page) out.push(`${page.id}:${v}`);
    }
    return out;
  };

  const defaults: NavigationPreferences = {
    hiddenPages: pages.filter((p) => p.hiddenByDefault).map((p) => p.id),
    pinnedDeskViews: [],
    defaultPage: startPage,
    mobileTabs: pages.filter((p) => p.mobileTab).map((p) => p.id),
  };

  const normalize = (raw: unknown): NavigationPreferences => {
    const r = (raw && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
    let hiddenPages = Array.isArray(r.hiddenPages) ? uniqueOf(r.hiddenPages, isMain) : [...defaults.hiddenPages];
    if (ids.every((p) => hiddenPages.includes(p))) hiddenPages = [];
    const visibleMain = ids.filter((p) => !hiddenPages.includes(p));
    const room = Math.max(0, MAX_SIDEBAR - visibleMain.length);
    const pinnedDeskViews = uniqueOf(r.pinnedDeskViews, isView).slice(0, room);
    const visible = visibleEntries({ hiddenPages, pinnedDeskViews });
    const wanted = legacy(r.defaultPage);
    const defaultPage: NavEntry = visible.includes(wanted as NavEntry) ? (wanted as NavEntry)
      : visible.includes(startPage) ? startPage : visible[0];
    const tabSource = Array.isArray(r.mobileTabs) ? r.mobileTabs.map(legacy) : defaults.mobileTabs;
    const pinnable = (v: unknown): v is NavEntry => {
      if (typeof v !== "string") return false;
      if (ids.includes(v)) return visibleMain.includes(v);
      const [page, view] = v.split(":");
      return owner.get(view)?.id === page && visibleMain.includes(page);
    };
    const tabs = uniqueOf(tabSource, pinnable).slice(0, MAX_MOBILE_TABS);
    for (const e of visible) { if (tabs.length >= MAX_MOBILE_TABS) break; if (!tabs.includes(e)) tabs.push(e); }
    return { hiddenPages, pinnedDeskViews, defaultPage, mobileTabs: tabs };
  };

  return {
    pages,
    defaults,
    startPage,
    entry: (id) => entries.get(id),
    visibleEntries,
    normalize,
    hidePage: (p, page) => normalize({ ...p, hiddenPages: [...p.hiddenPages, page] }),
    showPage: (p, page) => normalize({ ...p, hiddenPages: p.hiddenPages.filter((x) => x !== page) }),
    pinView(p, view) {
      if (p.pinnedDeskViews.includes(view) || visibleEntries(p).length >= MAX_SIDEBAR) return p;
      return normalize({ ...p, pinnedDeskViews: [...p.pinnedDeskViews, view] });
    },
    moveTab(p, tab, index) {
      const tabs = [...p.mobileTabs];
      const at = tabs.indexOf(tab);
      if (at >= 0) [tabs[at], tabs[index]] = [tabs[index], tabs[at]];
      else tabs[index] = tab;
      return normalize({ ...p, mobileTabs: tabs });
    },
    startPath: (p) => entries.get(p.defaultPage)?.href ?? "/",
    activeEntry(p, path, search) {
      if (path === "/") return p.defaultPage;
      const visible = visibleEntries(p);
      const exact = visible.find((id) => entries.get(id)!.href === path + search);
      if (exact) return exact;
      return visible.find((id) => {
        const href = entries.get(id)!.href;
        return !href.includes("?") && (path === href || path.startsWith(href + "/"));
      }) ?? null;
    },
  };
}

// The stored preferences inside the user's settings record.
export const NAVIGATION_KEY = "navigation";
export const storedNavigation = (settings: unknown): unknown =>
  settings && typeof settings === "object" ? (settings as Record<string, unknown>)[NAVIGATION_KEY] : undefined;
