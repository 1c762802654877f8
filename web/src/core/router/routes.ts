// Paths of the page: standalone pages chosen before any workspace opens, and
// the workspace routes in declaration order (the first match wins). The
// application's own routes are the few below; every other route comes from
// a feature area (features/registry.ts).
import type { Component } from "solid-js";

// What the router hands a routed view.
export interface RouteViewProps {
  // The route's human name (its heading).
  name: string;
  // The view's chunk name.
  view: string;
  params: Record<string, string>;
}

export type ViewModule = { default: Component<RouteViewProps> };

export interface RouteDef {
  path: string;
  // The view's chunk name, "redirect" for a redirect, "Start" for "/".
  view: string;
  // The name people see (a view route must have one: chunk names are
  // internal and never shown).
  title?: string;
  redirect?: (params: Record<string, string>, search: string) => string;
  // The sync collections the view reads, usable before it shows.
  collections?: readonly string[];
  // The view's chunk, loaded on first use.
  load?: () => Promise<ViewModule>;
}

// A page chosen by path before any workspace opens, outside the workspace.
export interface StandaloneDef {
  page: string;
  // The name people see.
  title: string;
  matches(path: string): boolean;
  load?: () => Promise<ViewModule>;
}

export const START_VIEW = "Start";

// The application's own routes: the start page and the addresses of areas
// that were retired, which now open the start page.
export const CORE_ROUTES: readonly RouteDef[] = [
  { path: "/", view: START_VIEW },
  { path: "/today", view: "redirect", redirect: () => "/" },
  { path: "/discover", view: "redirect", redirect: () => "/" },
];

export interface RouteMatch {
  route: RouteDef | null; // null: the catch-all
  params: Record<string, string>;
}

function matchPattern(pattern: string, path: string): Record<string, string> | null {
  const want = pattern.split("/").filter(Boolean);
  const have = path.split("/").filter(Boolean);
  const params: Record<string, string> = {};
  let i = 0;
  for (const part of want) {
    const optional = part.endsWith("?");
    if (part.startsWith(":")) {
      const name = part.slice(1).replace(/\?$/, "");
      if (i < have.length) {
        try { params[name] = decodeURIComponent(have[i++]); } catch { return null; }
      } else if (!optional) return null;
    } else if (have[i++] !== part) return null;
  }
  return i === have.length ? params : null;
}

export function matchRoute(routes: readonly RouteDef[], path: string): RouteMatch {
  for (const route of routes) {
    const params = matchPattern(route.path, path);
    if (params) return { route, params };
  }
  return { route: null, params: {} };
}

export function standalonePageFor(pages: readonly StandaloneDef[], path: string): StandaloneDef | null {
  return pages.find((p) => p.matches(path)) ?? null;
}

// A route request names an in-app path: one leading "/", never "//".
export function isRouteRequestPath(path: unknown): path is string {
  return typeof path === "string" && path.startsWith("/") && !path.startsWith("//");
}
