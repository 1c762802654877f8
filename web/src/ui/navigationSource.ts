// Where the sidebar's navigation preferences come from: the workspace's
// preferences service when it has one (it reports changes), else the user's
// stored settings record, read when the workspace opens and again whenever
// the store reports it changed. Whatever is
// read passes the normalising, so a damaged record shows the defaults.
import { storedNavigation, NAVIGATION_KEY, type Navigation, type NavigationPreferences } from "../core/router/navigation";
import type { WorkspaceRuntime } from "../core/workspace/services";

export function watchNavigation(
  runtime: Pick<WorkspaceRuntime, "preferences" | "services"> | undefined,
  nav: Navigation,
  set: (p: NavigationPreferences) => void,
): () => void {
  const service = runtime?.preferences;
  if (service) {
    const read = () => set(nav.normalize(service.read(NAVIGATION_KEY)));
    read();
    return service.subscribe(read);
  }
  const settings = runtime?.services?.userSettings;
  if (!settings) { set(nav.normalize(undefined)); return () => {}; }
  let alive = true;
  let reads = 0;
  const read = () => {
    const mine = ++reads;
    settings.read().then(
      (stored) => { if (alive && mine === reads) set(nav.normalize(storedNavigation(stored))); },
      (e) => { console.warn("[ferngrove] Navigation preferences could not be read", e); if (alive && mine === reads) set(nav.normalize(undefined)); },
    );
  };
  read();
  // Settings saved here or in another window show in the sidebar at once.
  const off = runtime?.services?.changes?.subscribe((names) => { if (names.has("userSettings")) read(); });
  return () => { alive = false; off?.(); };
}
