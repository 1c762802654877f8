// The task list dialogs: a name (new list, rename), a colour, and deleting
// a list with what happens to its open tasks.
import { For, Show, createSignal, onCleanup, onMount, type JSX } from "solid-js";
import { TAG_PALETTE } from "../../core/workspace/tags";
import type { ListArchiveMode } from "../../core/workspace/tasks";
import type { TaskListRecord } from "../../core/model/records";
import { listDeleteText } from "./views";

const PALETTE_NAMES = ["Red", "Orange", "Yellow", "Green", "Teal", "Blue", "Indigo", "Purple", "Pink", "Brown"];

export function Dialog(props: { title: string; close: () => void; children: JSX.Element }) {
  let box: HTMLDivElement | undefined;
  const before = document.activeElement as HTMLElement | null;
  const onKey = (e: KeyboardEvent) => { if (e.key === "Escape") { e.preventDefault(); props.close(); } };
  onMount(() => {
    window.addEventListener("keydown", onKey, true);
    (box?.querySelector("input, button[data-default], button") as HTMLElement | null)?.focus();
  });
  onCleanup(() => { window.removeEventListener("keydown", onKey, true); before?.focus?.(); });
  return (
    <div class="workspace-overlay task-dialog-backdrop" onClick={(e) => { if (e.target === e.currentTarget) props.close(); }}>
      <div ref={box} class="task-dialog" role="dialog" aria-modal="true" aria-labelledby="task-dialog-title">
        <h2 id="task-dialog-title">{props.title}</h2>
        {props.children}
      </div>
    </div>
  );
}

export function NameDialog(props: { title: string; initial?: string; submit: string; done: (name: string | null) => Promise<void> | void }) {
  const [name, setName] = createSignal(props.initial ?? "");
  const [error, setError] = createSignal<string | null>(null);
  return (
    <Dialog title={props.title} close={() => void props.done(null)}>
      <form onSubmit={async (e) => {
        e.preventDefault();
        if (!name().trim()) return setError("Give the list a name.");
        try { await props.done(name().trim()); } catch (err) { setError(err instanceof Error ? err.message : String(err)); }
      }}>
        <label class="task-field"><span>List name</span>
          <input value={name()} onInput={(e) => { setName(e.currentTarget.value); setError(null); }} aria-invalid={!!error()} />
        </label>
        <Show when={error()}><p role="alert" class="task-error">{error()}</p></Show>
        <div class="task-dialog-actions">
          <button type="button" onClick={() => void props.done(null)}>Cancel</button>
          <button type="submit" class="primary">{props.submit}</button>
        </div>
      </form>
    </Dialog>
  );
}

export function ColorDialog(props: { list: TaskListRecord; done: (color: string | null | undefined) => void }) {
  return (
    <Dialog title={`Color of ${props.list.name}`} close={() => props.done(undefined)}>
      <div class="task-palette" role="group" aria-label="Colors">
        <For each={TAG_PALETTE}>
          {(c, i) => (
            <button type="button" class="task-swatch" style={{ background: c }} aria-label={PALETTE_NAMES[i()]}
              aria-pressed={props.list.color === c} onClick={() => props.done(c)} />
          )}
        </For>
        <button type="button" aria-pressed={!props.list.color} onClick={() => props.done(null)}>No color</button>
      </div>
      <div class="task-dialog-actions"><button type="button" onClick={() => props.done(undefined)}>Cancel</button></div>
    </Dialog>
  );
}

export function DeleteListDialog(props: { list: TaskListRecord; open: number; done: (mode: ListArchiveMode | null) => void }) {
  const text = () => listDeleteText(props.list, props.open);
  return (
    <Dialog title={`Delete ${props.list.name}?`} close={() => props.done(null)}>
      <p>{text().body}</p>
      <div class="task-dialog-actions">
        <button type="button" onClick={() => props.done(null)}>Cancel</button>
        <Show when={text().keep}><button type="button" data-default onClick={() => props.done("move_to_inbox")}>{text().keep}</button></Show>
        <button type="button" class="danger" onClick={() => props.done("archive")}>{text().remove}</button>
      </div>
    </Dialog>
  );
}
