// The application: standalone pages by path, else the workspace frame with
// the sidebar and the router.
import { For, Show, createMemo, lazy, onCleanup, onMount, Suspense, type Component } from "solid-js";
import { Dynamic } from "solid-js/web";
import { CalendarDays, CheckSquare, Headphones, LayoutGrid, MessagesSquare, Network } from "lucide-solid";
import { currentLocation, navigate } from "./core/router/location";
import { isRouteRequestPath, matchRoute } from "./core/router/routes";
import { DEFAULT_NAVIGATION, NAV_ENTRIES, normalizeNavigation, startPath, visibleEntries, type NavEntry } from "./core/router/navigation";
import { GLOBAL_SHORTCUTS, OPEN_IN_NEW_WINDOW_SHORTCUT, SequenceMatcher, isSettingsPath, todayIso } from "./core/router/shortcuts";
import { getPlatformString, isNativeDesktop, platformInfo } from "./platform/info";
import { openInNewWindow } from "./platform/bridge/windows";
import { Updater, desktopUpdaterDeps, pillText } from "./platform/bridge/updater";
import { createSignal } from "solid-js";
import { OPEN_ROUTE_EVENT } from "./core/storage/names";
import { PendingSurface } from "./ui/PendingSurface";
import { AppProviders } from "./core/app/Providers";

// Every view is its own chunk; until a feature's view lands its chunk is the
// plain "not available yet" page.
const NotAvailable = lazy(() => import("./ui/NotAvailable"));

const ICONS: Record<NavEntry, Component<{ size?: number }>> = {
  desk: LayoutGrid, "desk:graph": Network, calendar: CalendarDays, tasks: CheckSquare, connect: MessagesSquare, listen: Headphones,
};

const VIEW_NAMES: Record<string, string> = {
  Desk: "Desk", Calendar: "Calendar", Tasks: "Tasks", Home: "Home", Messages: "Connect", Listen: "Listen", Settings: "Settings",
};

const EVENT_SHORTCUTS: Record<string, string> = {
  "quick-search": "fg:quick-search", "new-file": "fg:new-note", "oru-capture": "fg:oru-capture",
  "oru-chat": "fg:toggle-oru", "toggle-sidebar": "fg:toggle-sidebar",
};

const NAV_SHORTCUTS: Record<string, () => string> = {
  "nav-tasks": () => "/tasks", "nav-calendar": () => "/calendar", "nav-journal": () => `/calendar?view=day&date=${todayIso()}`,
  "nav-desk": () => "/desk", "nav-connect": () => "/connect", "nav-listen": () => "/listen",
};

function isEditable(t: EventTarget | null): boolean {
  const el = t as HTMLElement | null;
  if (!el || !el.tagName) return false;
  return el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.isContentEditable;
}

// The update notice of the native desktop.
function UpdatePill() {
  const updater = new Updater(desktopUpdaterDeps(), isNativeDesktop());
  const [state, setState] = createSignal(updater.state);
  onCleanup(updater.subscribe(setState));
  onCleanup(updater.schedule());
  const copy = () => void navigator.clipboard?.writeText(state().errorMessage).catch(() => undefined);
  return (
    <Show when={pillText(state())}>
      {(text) => (
        <div class="update-pill" role="status" data-update-status={state().status}>
          <span>{text()}</span>
          <Show when={state().status === "available"}><button onClick={() => void updater.installUpdate()}>Update</button></Show>
          <Show when={state().status === "restart-required"}>
            <button onClick={() => void import("./platform/shell/process").then((m) => m.exit(0))}>Quit now</button>
          </Show>
          <Show when={state().status === "error" && state().errorMessage}><button onClick={copy}>Copy error</button></Show>
          <Show when={state().status !== "downloading" && state().status !== "ready"}>
            <button aria-label="Dismiss" onClick={() => updater.dismiss()}>×</button>
          </Show>
        </div>
      )}
    </Show>
  );
}

function Workspace() {
  const prefs = normalizeNavigation(DEFAULT_NAVIGATION);
  let settingsReturn = "/today";
  const shortcuts = isNativeDesktop() ? [...GLOBAL_SHORTCUTS, OPEN_IN_NEW_WINDOW_SHORTCUT] : GLOBAL_SHORTCUTS;
  const matcher = new SequenceMatcher(shortcuts);

  const run = (id: string) => {
    const loc = currentLocation();
    if (NAV_SHORTCUTS[id]) navigate(NAV_SHORTCUTS[id]());
    else if (EVENT_SHORTCUTS[id]) window.dispatchEvent(new CustomEvent(EVENT_SHORTCUTS[id], { detail: {} }));
    else if (id === "toggle-settings") {
      if (isSettingsPath(loc.path)) navigate(settingsReturn);
      else { settingsReturn = loc.path + loc.search; navigate("/settings"); }
    } else if (id === "scroll-top") document.scrollingElement?.scrollTo({ top: 0 });
    else if (id === "scroll-bottom") document.scrollingElement?.scrollTo({ top: document.scrollingElement.scrollHeight });
    else if (id === "open-in-new-window") void openInNewWindow(loc.path + loc.search);
  };

  const onKey = (e: KeyboardEvent) => {
    const r = matcher.press({ key: e.key, shiftKey: e.shiftKey, ctrlKey: e.ctrlKey, altKey: e.altKey, metaKey: e.metaKey, editable: isEditable(e.target) });
    if (r === null) return;
    e.preventDefault();
    if (r !== "consumed") run(r);
  };
  const onRouteRequest = (e: Event) => {
    const path = (e as CustomEvent<{ path?: unknown }>).detail?.path;
    if (isRouteRequestPath(path)) navigate(path);
  };
  const onLinkClick = (e: MouseEvent) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;
    const a = (e.target as Element | null)?.closest?.("a[href]") as HTMLAnchorElement | null;
    if (!a || a.target || a.origin !== location.origin) return;
    e.preventDefault();
    navigate(a.pathname + a.search + a.hash);
  };
  onMount(() => {
    window.addEventListener("keydown", onKey);
    window.addEventListener(OPEN_ROUTE_EVENT, onRouteRequest);
    document.addEventListener("click", onLinkClick);
    const conv = new URLSearchParams(location.search).get("conv");
    if (conv !== null) navigate("/connect/" + encodeURIComponent(conv), { replace: true });
  });
  onCleanup(() => {
    window.removeEventListener("keydown", onKey);
    window.removeEventListener(OPEN_ROUTE_EVENT, onRouteRequest);
    document.removeEventListener("click", onLinkClick);
  });

  const view = createMemo(() => {
    const loc = currentLocation();
    const m = matchRoute(loc.path);
    if (m.route?.redirect) {
      const to = m.route.redirect(m.params, loc.search);
      queueMicrotask(() => navigate(to, { replace: true }));
      return null;
    }
    if (m.route?.view === "Start") {
      const start = startPath(prefs);
      if (start !== "/desk") { queueMicrotask(() => navigate(start, { replace: true })); return null; }
      return { kind: "view" as const, name: "Desk" };
    }
    if (!m.route) return { kind: "pending" as const, name: "This page" };
    if (m.route.view === "Oru") return { kind: "pending" as const, name: "Oru" };
    return { kind: "view" as const, name: VIEW_NAMES[m.route.view] ?? m.route.view };
  });

  return (
    <div class="workspace">
      <nav class="sidebar" aria-label="Main">
        <For each={visibleEntries(prefs)}>
          {(entry) => (
            <a href={NAV_ENTRIES[entry].href} data-nav={entry} classList={{ active: currentLocation().path === NAV_ENTRIES[entry].href.split("?")[0] }}>
              <Dynamic component={ICONS[entry]} size={18} />
              <span>{NAV_ENTRIES[entry].label}</span>
            </a>
          )}
        </For>
      </nav>
      <main id="route" data-path={currentLocation().path + currentLocation().search + currentLocation().hash}>
        <Suspense fallback={<p>Loading…</p>}>
          <Show when={view()}>
            {(v) => (v().kind === "pending"
              ? <PendingSurface name={v().name} />
              : <NotAvailable name={v().name} path={currentLocation().path + currentLocation().search + currentLocation().hash} />)}
          </Show>
        </Suspense>
      </main>
      <footer class="runtime">
        <span id="platform" data-runtime={platformInfo.runtime} data-os={platformInfo.os}>{getPlatformString()}</span>
      </footer>
    </div>
  );
}

export function Standalone(props: { page: string }) {
  return <NotAvailable name={props.page} path={location.pathname + location.search} />;
}

export default function App() {
  return (
    <AppProviders
      standalone={(page) => <Standalone page={page} />}
      updateNotice={() => <UpdatePill />}
      workspace={() => <Workspace />}
    />
  );
}
