// Discover, as Today shows it: the digest of stories for the day's slots
// and the subscriptions with their newest items, in two tabs (arrow keys
// move between them; the last one chosen is kept).
import { Match, Show, Switch, createSignal } from "solid-js";
import { useOptionalWorkspace } from "../../core/workspace/context";
import { readLocal, writeLocal } from "../../platform/storage";
import { DigestTab } from "./DigestTab";
import { SubscriptionsTab } from "./SubscriptionsTab";
import { DISCOVER_TAB_KEY } from "./keys";
import "./discover.css";

export const RUNTIME_UNAVAILABLE = "v2_discovery_runtime_unavailable";
const TABS = [["digest", "Digest"], ["subscriptions", "Subscriptions"]] as const;
type Tab = (typeof TABS)[number][0];

export default function DiscoverPanel() {
  const runtime = useOptionalWorkspace();
  const stored = readLocal(DISCOVER_TAB_KEY);
  const [tab, setTab] = createSignal<Tab>(stored === "subscriptions" ? "subscriptions" : "digest");
  const choose = (t: Tab, focus = false) => {
    setTab(t);
    writeLocal(DISCOVER_TAB_KEY, t);
    if (focus) document.getElementById(`discover-tab-${t}`)?.focus();
  };
  const onKey = (e: KeyboardEvent) => {
    const i = TABS.findIndex(([t]) => t === tab());
    const next = e.key === "ArrowRight" ? i + 1 : e.key === "ArrowLeft" ? i - 1 : e.key === "Home" ? 0 : e.key === "End" ? TABS.length - 1 : null;
    if (next === null) return;
    e.preventDefault();
    choose(TABS[(next + TABS.length) % TABS.length][0], true);
  };
  return (
    <section class="discover" aria-labelledby="discover-heading" data-view="Discover">
      <header class="discover-head">
        <h2 id="discover-heading">Discover</h2>
        <div role="tablist" aria-label="Discover" class="discover-tabs" onKeyDown={onKey}>
          {TABS.map(([id, label]) => (
            <button type="button" role="tab" id={`discover-tab-${id}`} aria-controls="discover-tabpanel"
              aria-selected={tab() === id} tabIndex={tab() === id ? 0 : -1} onClick={() => choose(id)}>{label}</button>
          ))}
        </div>
      </header>
      <div id="discover-tabpanel" role="tabpanel" aria-labelledby={`discover-tab-${tab()}`}>
        <Show when={runtime?.services.discovery} fallback={<p class="discover-error" role="alert">{RUNTIME_UNAVAILABLE}</p>}>
          {(d) => (
            <Switch>
              <Match when={tab() === "digest"}><DigestTab discovery={d()} files={runtime!.services.files} /></Match>
              <Match when={tab() === "subscriptions"}><SubscriptionsTab discovery={d()} files={runtime!.services.files} changes={runtime!.services.changes} /></Match>
            </Switch>
          )}
        </Show>
      </div>
    </section>
  );
}
