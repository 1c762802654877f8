// Oru's section of Settings: where answers come from (Ollama on this
// computer, or a cloud provider with the user's own key), the web search
// provider with the user's own key, and the floating button. Lent to Settings through the "settings.oru" slot.
import { For, Show, createResource, createSignal, useContext } from "solid-js";
import { WorkspaceContext } from "../../core/workspace/context";
import { platform } from "../../platform/platform";
import { BUDGET_INVALID, DEFAULT_BUDGET_USD, PROVIDERS, credentialKey, ollamaModels, parseBudget, readSetup, writeSetup, type StoredSetup } from "./setup";
import { HIDE_IN_FOCUS_NOTE, isHiddenInFocus, isOruShown, setHiddenInFocus, setOruShown } from "./bubble";
import { readServing, writeServing } from "./relay";
import { isShared } from "./remoteTexts";
import { openOru } from "./runtime";
import { SEARCH_PROVIDERS, readSearchKey, removeSearchKey, saveSearchKey, type SearchProvider } from "../../core/oru/search";
import "./oru.css";

export const CLOUD_NOTE = "All processing goes directly to your chosen provider.";
export const OLLAMA_UNREACHABLE = "Ollama could not be reached on this computer. Start it, then check again.";
export const SEARCH_NOTE = "Oru searches the web with your own search provider's key, kept in your account's keychain. Searches go from the desktop app straight to the provider.";

// The user's own web search provider: its key is saved into the account's
// keychain and never shown again; Remove takes it out.
function SearchSettings() {
  const runtime = useContext(WorkspaceContext);
  const credentials = runtime?.credentials;
  const [current, { refetch }] = createResource(() => credentials, (c) => readSearchKey(c).then((k) => k?.provider ?? null).catch(() => null));
  const [provider, setProvider] = createSignal<SearchProvider>("brave");
  const [key, setKey] = createSignal("");
  const [said, setSaid] = createSignal<string | null>(null);
  const label = (p: SearchProvider | null | undefined) => SEARCH_PROVIDERS.find((x) => x.id === p)?.label;
  const save = async (e: Event) => {
    e.preventDefault();
    setSaid(null);
    if (!credentials) return setSaid("Keys can be kept only in an open workspace.");
    try {
      await saveSearchKey(credentials, provider(), key());
      setKey("");
      setSaid("Saved.");
      await refetch();
    } catch (err) {
      setSaid(err instanceof Error ? err.message : String(err));
    }
  };
  const remove = async () => {
    setSaid(null);
    try {
      await removeSearchKey(credentials!);
      setSaid("Removed.");
      await refetch();
    } catch (err) {
      setSaid(`The key could not be removed: ${err instanceof Error ? err.message : String(err)}`);
    }
  };
  return (
    <form class="oru-search-settings" aria-labelledby="oru-search" onSubmit={(e) => void save(e)} data-oru-search-settings>
      <h3 id="oru-search">Web search</h3>
      <p class="oru-note">{SEARCH_NOTE}</p>
      <p role="status" data-search-current>{current() ? `Oru searches with ${label(current())}, with your key.` : "No search provider: Oru does not search the web."}</p>
      <label>Search provider
        <select name="oru-search-provider" value={provider()} onChange={(e) => setProvider(e.currentTarget.value as SearchProvider)}>
          <For each={SEARCH_PROVIDERS}>{(p) => <option value={p.id}>{p.label}</option>}</For>
        </select>
      </label>
      <label>Search API key<input name="oru-search-key" type="password" autocomplete="off" value={key()} onInput={(e) => setKey(e.currentTarget.value)}
        placeholder="Kept in your account's keychain" /></label>
      <div class="oru-search-actions">
        <button type="submit" data-save-search>Save key</button>
        <Show when={current()}><button type="button" onClick={() => void remove()} data-remove-search>Remove key</button></Show>
      </div>
      <Show when={said()}><span role="status" data-search-said>{said()}</span></Show>
    </form>
  );
}

export default function ProviderSettings() {
  const runtime = useContext(WorkspaceContext);
  const initial = readSetup();
  const [kind, setKind] = createSignal<StoredSetup["kind"]>(initial?.kind ?? "ollama");
  const [model, setModel] = createSignal(initial?.model ?? "");
  // Ollama is lent to the account's other devices unless turned off here.
  const [allowRemote, setAllowRemote] = createSignal(isShared(readServing(), "ollama"));
  const [key, setKey] = createSignal("");
  const [budget, setBudget] = createSignal(initial?.budgetUsd === null ? "" : (initial?.budgetUsd ?? DEFAULT_BUDGET_USD).toFixed(2));
  const [saved, setSaved] = createSignal<string | null>(null);
  const [shown, setShown] = createSignal(isOruShown());
  const [hideInFocus, setHideInFocus] = createSignal(isHiddenInFocus());
  const cloud = () => PROVIDERS.find((p) => p.kind === kind())?.cloud ?? false;
  const [models, { refetch }] = createResource(() => (kind() === "ollama" ? "ollama" : null),
    () => ollamaModels((url, init) => platform.fetch(url, init)));

  const save = async (e: Event) => {
    e.preventDefault();
    setSaved(null);
    if (!model().trim()) { setSaved("Choose a model."); return; }
    const limit = cloud() ? parseBudget(budget()) : null;
    if (limit === undefined) { setSaved(BUDGET_INVALID); return; }
    if (cloud() && key().trim()) {
      if (!runtime?.credentials) { setSaved("Keys can be kept only in an open workspace."); return; }
      await runtime.credentials.set(credentialKey(kind()), key().trim(), { kind: "secret", label: `Oru ${kind()} key`, service: "oru" });
      setKey("");
    }
    writeSetup({ kind: kind(), model: model().trim(), ...(kind() === "ollama" ? { allowRemote: allowRemote() } : { budgetUsd: limit }) });
    if (kind() === "ollama") writeServing({ ollama: allowRemote() });
    setSaved("Saved.");
    // The other devices learn what this one lends now.
    if (runtime) void openOru(runtime).then((o) => o.relay?.publish()).catch(() => undefined);
  };

  return (
    <section class="settings-section oru-settings" aria-labelledby="oru-provider" data-oru-settings>
      <h2 id="oru-provider">Oru</h2>
      <form onSubmit={(e) => void save(e)}>
        <label>Provider
          <select name="oru-provider" value={kind()} onChange={(e) => { setKind(e.currentTarget.value as StoredSetup["kind"]); setModel(""); }}>
            <For each={PROVIDERS}>{(p) => <option value={p.kind}>{p.label}</option>}</For>
          </select>
        </label>
        <Show when={kind() === "ollama"} fallback={
          <>
            <p>{CLOUD_NOTE}</p>
            <label>API key<input name="oru-key" type="password" autocomplete="off" value={key()} onInput={(e) => setKey(e.currentTarget.value)}
              placeholder="Kept in your account's keychain" /></label>
            <label>Model<input name="oru-model" value={model()} onInput={(e) => setModel(e.currentTarget.value)} /></label>
            <label>Spending limit for one request (US$)
              <input name="oru-budget" inputmode="decimal" value={budget()} onInput={(e) => setBudget(e.currentTarget.value)}
                placeholder="No limit" aria-describedby="oru-budget-note" />
            </label>
            <p id="oru-budget-note" class="oru-note">Oru stops a request once it has spent this much; Keep going starts a new one. Costs are estimated from the provider’s list prices.</p>
          </>
        }>
          <Show when={models.state === "ready"}>
            <Show when={models()} fallback={<p role="status">{OLLAMA_UNREACHABLE} <button type="button" onClick={() => void refetch()}>Check again</button></p>}>
              <label>Model
                <select name="oru-model" value={model()} onChange={(e) => setModel(e.currentTarget.value)}>
                  <option value="">Choose a model</option>
                  <For each={models()!}>{(m) => <option value={m}>{m}</option>}</For>
                </select>
              </label>
            </Show>
          </Show>
          <label class="oru-check"><input type="checkbox" name="oru-allow-remote" checked={allowRemote()} onChange={(e) => setAllowRemote(e.currentTarget.checked)} />
            Allow Remote Inference</label>
        </Show>
        <button type="submit" data-save-provider>Save</button>
        <Show when={saved()}><span role="status" data-provider-saved>{saved()}</span></Show>
      </form>
      <SearchSettings />
      <label class="oru-check"><input type="checkbox" name="oru-show" checked={shown()} onChange={(e) => { setOruShown(e.currentTarget.checked); setShown(e.currentTarget.checked); }} />
        Show Oru</label>
      <label class="oru-check"><input type="checkbox" name="oru-hide-in-focus" checked={hideInFocus()} aria-describedby="oru-focus-note"
        onChange={(e) => { setHiddenInFocus(e.currentTarget.checked); setHideInFocus(e.currentTarget.checked); }} />
        Hide Oru in focus mode</label>
      <p id="oru-focus-note" class="oru-note">{HIDE_IN_FOCUS_NOTE}</p>
    </section>
  );
}
