// Which main pages the sidebar shows, whether the Desk's graph has an entry
// of its own, and which page "/" opens: the "navigation" key of the user's
// settings, normalised on every change as the sidebar reads it.
import { For, Show, createSignal, onCleanup, onMount } from "solid-js";
import { useAssembly } from "../../core/areas";
import { useOptionalWorkspace } from "../../core/workspace/context";
import { MAX_SIDEBAR, NAVIGATION_KEY, storedNavigation, type NavigationPreferences } from "../../core/router/navigation";

export const NAVIGATION_SAVE_FAILED = "The sidebar could not be saved. Your previous choice is kept.";
export const NAVIGATION_READ_FAILED = "The sidebar settings could not be read, so the defaults are shown.";

export default function NavigationSettings() {
  const nav = useAssembly()?.navigation;
  const settings = useOptionalWorkspace()?.services.userSettings;
  if (!nav || !settings) return null;
  const [prefs, setPrefs] = createSignal<NavigationPreferences>(nav.defaults);
  const [error, setError] = createSignal<string | null>(null);
  // Until the stored choice is read the controls wait: a change made on the
  // defaults would be overwritten by the read, or would overwrite the
  // stored choice with the defaults around it.
  const [busy, setBusy] = createSignal(true);

  onMount(() => {
    let alive = true;
    settings.read().then((s) => { if (alive) setPrefs(nav.normalize(storedNavigation(s))); }, () => { if (alive) setError(NAVIGATION_READ_FAILED); })
      .finally(() => { if (alive) setBusy(false); });
    onCleanup(() => { alive = false; });
  });

  async function save(next: NavigationPreferences) {
    const before = prefs();
    setPrefs(next);
    setBusy(true);
    setError(null);
    try {
      await settings!.write({ [NAVIGATION_KEY]: next });
    } catch {
      setPrefs(before);
      setError(NAVIGATION_SAVE_FAILED);
    } finally {
      setBusy(false);
    }
  }

  const visible = () => nav.visibleEntries(prefs());
  const shown = (page: string) => !prefs().hiddenPages.includes(page);
  const lastShown = (page: string) => shown(page) && nav.pages.filter((p) => shown(p.id)).length === 1;
  const pinned = (entry: string) => prefs().pinnedDeskViews.includes(entry.split(":")[1]);
  const pinnable = nav.pages.flatMap((p) => (p.views ?? []).map((v) => ({ page: p, view: v, entry: `${p.id}:${v.id}` })));
  const togglePin = (view: string) => {
    const p = prefs();
    void save(p.pinnedDeskViews.includes(view) ? nav.normalize({ ...p, pinnedDeskViews: p.pinnedDeskViews.filter((v) => v !== view) })
      : nav.pinView(p, view));
  };

  return (
    <section class="settings-section" aria-labelledby="navigation-settings-title" data-navigation-settings>
      <h2 id="navigation-settings-title">Sidebar</h2>
      <p>Choose the pages the sidebar shows and the page Ferngrove opens first. Everything else stays under More.</p>
      <fieldset class="settings-fieldset" disabled={busy()}>
        <legend>Pages in the sidebar</legend>
        <For each={nav.pages}>{(page) => (
          <label class="settings-check">
            <input type="checkbox" data-nav-page={page.id} checked={shown(page.id)} disabled={lastShown(page.id)}
              onChange={(e) => void save(e.currentTarget.checked ? nav.showPage(prefs(), page.id) : nav.hidePage(prefs(), page.id))} />
            {page.label}
          </label>
        )}</For>
        <For each={pinnable}>{(p) => (
          <label class="settings-check">
            <input type="checkbox" data-nav-pin={p.entry} checked={pinned(p.entry)}
              disabled={!shown(p.page.id) || (!pinned(p.entry) && visible().length >= MAX_SIDEBAR)}
              onChange={() => togglePin(p.view.id)} />
            {p.view.label} as its own entry, under {p.page.label}
          </label>
        )}</For>
      </fieldset>
      <label class="settings-field">
        <span>Start page</span>
        <select data-nav-start value={prefs().defaultPage} disabled={busy()}
          onChange={(e) => void save(nav.normalize({ ...prefs(), defaultPage: e.currentTarget.value }))}>
          <For each={visible()}>{(id) => <option value={id} selected={prefs().defaultPage === id}>{nav.entry(id)?.label ?? id}</option>}</For>
        </select>
      </label>
      <Show when={error()}><p class="settings-error" role="alert">{error()}</p></Show>
    </section>
  );
}
