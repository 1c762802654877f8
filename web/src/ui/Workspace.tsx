// The workspace frame: the sidebar, the routed view and the runtime line,
// with the global shortcuts, route requests and in-app links. Everything it
// shows comes from the assembly of the feature areas it is given.
import { For, Show, Suspense, createMemo, createSignal, lazy, onCleanup, onMount, type Component } from "solid-js";
import { Dynamic } from "solid-js/web";
import { AssemblyContext, type AppAssembly } from "../core/areas";
import { OPEN_ROUTE_EVENT } from "../core/events";
import { currentLocation, navigate } from "../core/router/location";
import { START_VIEW, isRouteRequestPath, matchRoute, standalonePageFor, type RouteDef, type RouteViewProps } from "../core/router/routes";
import { SequenceMatcher, type ShortcutContext } from "../core/router/shortcuts";
import type { NavigationPreferences } from "../core/router/navigation";
import { useOptionalWorkspace } from "../core/workspace/context";
import { watchNavigation } from "./navigationSource";
import { getPlatformString, isNativeDesktop, platformInfo } from "../platform/info";
import { notAvailableYet, pendingSurface } from "./placeholders";
import { CollectionsGate } from "./sync/CollectionsGate";
import { HealthPanel } from "./sync/HealthPanel";
import { SyncStatusPanel } from "./sync/SyncStatusPanel";

const CATCH_ALL_NAME = "This page";

function isEditable(t: EventTarget | null): boolean {
  const el = t as HTMLElement | null;
  if (!el || !el.tagName) return false;
  return el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.isContentEditable;
}

interface Shown {
  component: Component<RouteViewProps>;
  props: RouteViewProps;
  // The sync collections the view reads, usable before it shows.
  collections?: readonly string[];
}

export function Workspace(props: { app: AppAssembly }) {
  const app = props.app;
  const nav = app.navigation;
  // Null until the stored preferences are read: "/" waits for them.
  const [stored, setStored] = createSignal<NavigationPreferences | null>(null);
  onCleanup(watchNavigation(useOptionalWorkspace(), nav, setStored));
  const prefs = () => stored() ?? nav.defaults;
  const active = createMemo(() => {
    const loc = currentLocation();
    return nav.activeEntry(prefs(), loc.path, loc.search);
  });
  const isFrameActive = (href: string) => {
    const path = currentLocation().path;
    return path === href || path.startsWith(href + "/");
  };
  const shortcuts = app.shortcuts.filter((s) => !s.nativeDesktopOnly || isNativeDesktop());
  const matcher = new SequenceMatcher(shortcuts);
  const ctx: ShortcutContext = {
    location: currentLocation,
    navigate: (to) => navigate(to),
    fire: (event) => window.dispatchEvent(new CustomEvent(event, { detail: {} })),
    scroller: () => document.scrollingElement,
    memory: new Map(),
  };

  // One lazy component per route, made on first visit, so returning to a
  // route reuses its loaded chunk.
  const views = new Map<RouteDef, Component<RouteViewProps>>();
  const viewOf = (route: RouteDef) => {
    let v = views.get(route);
    if (!v) { v = lazy(route.load ?? notAvailableYet); views.set(route, v); }
    return v;
  };
  const catchAll = lazy(pendingSurface);

  const onKey = (e: KeyboardEvent) => {
    const r = matcher.press({ key: e.key, shiftKey: e.shiftKey, ctrlKey: e.ctrlKey, altKey: e.altKey, metaKey: e.metaKey, editable: isEditable(e.target) });
    if (r === null) return;
    e.preventDefault();
    if (r !== "consumed") shortcuts.find((s) => s.id === r)?.run(ctx);
  };
  // A route request this frame takes is marked as taken (cancelled): the
  // asker then knows the page stays. A page of its own (sign-in) is no
  // route of the frame.
  const onRouteRequest = (e: Event) => {
    const path = (e as CustomEvent<{ path?: unknown }>).detail?.path;
    if (!isRouteRequestPath(path) || standalonePageFor(app.standalone, path.split(/[?#]/)[0])) return;
    e.preventDefault();
    navigate(path);
  };
  const onLinkClick = (e: MouseEvent) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;
    const a = (e.target as Element | null)?.closest?.("a[href]") as HTMLAnchorElement | null;
    // Downloads (a saved file's blob: address has the page's origin too) are
    // the browser's, not a route.
    if (!a || a.target || a.hasAttribute("download") || a.protocol === "blob:" || a.origin !== location.origin) return;
    e.preventDefault();
    navigate(a.pathname + a.search + a.hash);
  };
  onMount(() => {
    window.addEventListener("keydown", onKey);
    window.addEventListener(OPEN_ROUTE_EVENT, onRouteRequest);
    document.addEventListener("click", onLinkClick);
    const search = new URLSearchParams(location.search);
    for (const start of app.startQueries) {
      const to = start(search);
      if (to !== null) { navigate(to, { replace: true }); break; }
    }
  });
  onCleanup(() => {
    window.removeEventListener("keydown", onKey);
    window.removeEventListener(OPEN_ROUTE_EVENT, onRouteRequest);
    document.removeEventListener("click", onLinkClick);
  });

  // A new record for every address, so the view shown is always the one of
  // the current route (the keyed <Show> below rebuilds it).
  const shown = createMemo((): Shown | null => {
    const loc = currentLocation();
    let { route, params } = matchRoute(app.routes, loc.path);
    if (route?.redirect) {
      const to = route.redirect(params, loc.search);
      queueMicrotask(() => navigate(to, { replace: true }));
      return null;
    }
    if (route?.view === START_VIEW) {
      const loaded = stored();
      if (!loaded) return null;
      const start = nav.startPath(loaded);
      if (start !== nav.entry(nav.startPage)?.href) { queueMicrotask(() => navigate(start, { replace: true })); return null; }
      ({ route, params } = matchRoute(app.routes, start.split("?")[0]));
    }
    if (!route) return { component: catchAll, props: { name: CATCH_ALL_NAME, view: "", params: {} } };
    return { component: viewOf(route), props: { name: route.title ?? CATCH_ALL_NAME, view: route.view, params }, collections: route.collections };
  });

  return (
    <AssemblyContext.Provider value={app}>
    <div class="workspace">
      <nav class="sidebar" aria-label="Main">
        <For each={nav.visibleEntries(prefs())}>
          {(id) => {
            const entry = nav.entry(id)!;
            return (
              <a href={entry.href} data-nav={id} classList={{ active: active() === id }} aria-current={active() === id ? "page" : undefined}>
                <Dynamic component={entry.icon} size={18} />
                <span>{entry.label}</span>
              </a>
            );
          }}
        </For>
        <ul class="sidebar-more" aria-label="More">
          <For each={app.frameEntries}>
            {(entry) => (
              <li>
                <a href={entry.href} data-frame={entry.id} classList={{ active: isFrameActive(entry.href) }} aria-current={isFrameActive(entry.href) ? "page" : undefined}>
                  {entry.label}
                </a>
              </li>
            )}
          </For>
        </ul>
        <HealthPanel />
      </nav>
      <main id="route" data-path={currentLocation().path + currentLocation().search + currentLocation().hash}>
        <Suspense fallback={<p>Loading…</p>}>
          <Show when={shown()} keyed>
            {(v) => (
              <CollectionsGate collections={v.collections}>
                <Dynamic component={v.component} {...v.props} />
              </CollectionsGate>
            )}
          </Show>
        </Suspense>
      </main>
      <footer class="runtime">
        <span id="platform" data-runtime={platformInfo.runtime} data-os={platformInfo.os} data-platform={getPlatformString()} />
        <For each={app.frameStatus}>{(status) => <Dynamic component={status} />}</For>
        <SyncStatusPanel />
      </footer>
      <For each={app.frameOverlays}>{(overlay) => <Dynamic component={overlay} />}</For>
    </div>
    </AssemblyContext.Provider>
  );
}
