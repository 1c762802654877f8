// "Switch model" for the conversation shown: the models Ollama on this
// computer serves, or a model name of the cloud provider set up, and the
// models the account's other devices lend ("… via {device}"). The service
// refuses without a conversation or while Oru works in it, and says why in
// the pane's alert line.
import { For, Show, createResource, createSignal } from "solid-js";
import { platform } from "../../platform/platform";
import { remoteProvider, type ConversationService, type OruSnapshot } from "./conversation";
import { REMOTE_PREFIX, parseRemoteKey, remoteKey } from "./remoteTexts";
import { ollamaModels } from "./setup";

// The key a conversation's model has in the picker.
export function modelKey(view: { provider: string; model: string } | null | undefined, fallback: string): string {
  if (view?.provider.startsWith(REMOTE_PREFIX)) {
    const r = parseRemoteKey(`${view.provider}:${view.model}`);
    if (r) return remoteKey(r.deviceId, r.provider, r.model);
  }
  return view?.model || fallback;
}

export default function ModelSwitch(props: { service: ConversationService; state: OruSnapshot }) {
  const [open, setOpen] = createSignal(false);
  const kind = () => props.state.setup?.provider.kind ?? null;
  const current = () => modelKey(props.state.view, props.state.setup?.model ?? "");
  const [choice, setChoice] = createSignal("");
  const [models] = createResource(() => (open() && kind() === "ollama" ? "ollama" : null),
    () => ollamaModels((url, init) => platform.fetch(url, init)));
  const lent = () => props.state.remoteChoices;
  const labelOf = (key: string) => lent().find((c) => c.key === key)?.label ?? key;
  const start = () => {
    // The service's checks speak for themselves; the picker opens only when they pass.
    const s = props.state;
    if (!s.selectedId || s.runningId === s.selectedId) { void props.service.switchModel(kind() ?? "", current()); return; }
    setChoice(current());
    setOpen(true);
  };
  const save = async (e: Event) => {
    e.preventDefault();
    const picked = choice().trim();
    if (!picked) return;
    if (picked === current()) { setOpen(false); return; }
    const remote = lent().find((c) => c.key === picked);
    const ok = remote ? await props.service.switchModel(remoteProvider(remote), remote.model)
      : kind() ? await props.service.switchModel(kind()!, picked) : false;
    if (ok) setOpen(false);
  };
  const local = () => (kind() === "ollama" ? models() ?? [] : []);
  return (
    <Show when={open()} fallback={
      <button type="button" class="oru-switch" onClick={start} disabled={!props.state.setup && !lent().length} data-switch-model>Switch model</button>
    }>
      <form class="oru-switch-form" onSubmit={(e) => void save(e)} onKeyDown={(e) => { if (e.key === "Escape") setOpen(false); }}>
        <Show when={kind() === "ollama" || !kind() || lent().length} fallback={
          <input name="oru-switch-model" aria-label="Model" value={choice()} onInput={(e) => setChoice(e.currentTarget.value)}
            ref={(el) => queueMicrotask(() => el.focus())} />
        }>
          <select name="oru-switch-model" aria-label="Model" value={choice()} onChange={(e) => setChoice(e.currentTarget.value)}
            ref={(el) => queueMicrotask(() => el.focus())}>
            <Show when={!local().includes(current()) && !lent().some((c) => c.key === current())}>
              <option value={current()}>{labelOf(current())}</option>
            </Show>
            <Show when={kind() && kind() !== "ollama"}><option value={props.state.setup!.model}>{props.state.setup!.model}</option></Show>
            <For each={local()}>{(m) => <option value={m} selected={m === choice()}>{m}</option>}</For>
            <Show when={lent().length}>
              <optgroup label="Other devices">
                <For each={lent()}>{(c) => <option value={c.key} selected={c.key === choice()}>{c.label}</option>}</For>
              </optgroup>
            </Show>
          </select>
        </Show>
        <button type="submit" class="primary">Switch</button>
        <button type="button" onClick={() => setOpen(false)}>Cancel</button>
      </form>
    </Show>
  );
}
