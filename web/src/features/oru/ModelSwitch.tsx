// "Switch model" for the conversation shown: the models Ollama on this
// computer serves, or a model name of the cloud provider set up. The
// service refuses without a conversation or while Oru works in it, and
// says why in the pane's alert line.
import { For, Show, createResource, createSignal } from "solid-js";
import { platform } from "../../platform/platform";
import type { ConversationService, OruSnapshot } from "./conversation";
import { ollamaModels } from "./setup";

export default function ModelSwitch(props: { service: ConversationService; state: OruSnapshot }) {
  const [open, setOpen] = createSignal(false);
  const kind = () => props.state.setup?.provider.kind ?? null;
  const current = () => props.state.view?.model || props.state.setup?.model || "";
  const [choice, setChoice] = createSignal("");
  const [models] = createResource(() => (open() && kind() === "ollama" ? "ollama" : null),
    () => ollamaModels((url, init) => platform.fetch(url, init)));
  const start = () => {
    // The service's checks speak for themselves; the picker opens only when they pass.
    const s = props.state;
    if (!s.selectedId || s.runningId === s.selectedId) { void props.service.switchModel(kind() ?? "", current()); return; }
    setChoice(current());
    setOpen(true);
  };
  const save = async (e: Event) => {
    e.preventDefault();
    const model = choice().trim();
    if (!model || !kind()) return;
    if (model === current() || (await props.service.switchModel(kind()!, model))) setOpen(false);
  };
  return (
    <Show when={open()} fallback={
      <button type="button" class="oru-switch" onClick={start} disabled={!props.state.setup} data-switch-model>Switch model</button>
    }>
      <form class="oru-switch-form" onSubmit={(e) => void save(e)} onKeyDown={(e) => { if (e.key === "Escape") setOpen(false); }}>
        <Show when={kind() === "ollama"} fallback={
          <input name="oru-switch-model" aria-label="Model" value={choice()} onInput={(e) => setChoice(e.currentTarget.value)}
            ref={(el) => queueMicrotask(() => el.focus())} />
        }>
          <select name="oru-switch-model" aria-label="Model" value={choice()} onChange={(e) => setChoice(e.currentTarget.value)}
            ref={(el) => queueMicrotask(() => el.focus())}>
            <Show when={!(models() ?? []).includes(current())}><option value={current()}>{current()}</option></Show>
            <For each={models() ?? []}>{(m) => <option value={m} selected={m === choice()}>{m}</option>}</For>
          </select>
        </Show>
        <button type="submit" class="primary">Switch</button>
        <button type="button" onClick={() => setOpen(false)}>Cancel</button>
      </form>
    </Show>
  );
}
