// The "/" block menu: what typing "/" at the start of a word offers,
// filtered by the text typed after it. The editor's keys drive it (see
// PageView): arrows move, Enter or Tab picks, Escape closes.
import { For, Show } from "solid-js";
import type { MenuEntry } from "./blocks";

export interface SlashState {
  from: number;
  to: number;
  query: string;
  left: number;
  top: number;
}

export function SlashMenu(props: { state: SlashState; entries: MenuEntry[]; active: number; pick: (e: MenuEntry) => void }) {
  return (
    <div class="page-slash" role="listbox" aria-label="Blocks" style={{ left: `${props.state.left}px`, top: `${props.state.top}px` }}
      onMouseDown={(e) => e.preventDefault()}>
      <p class="page-slash-title">Blocks</p>
      <Show when={props.entries.length} fallback={<p class="page-slash-empty">No block matches “{props.state.query}”.</p>}>
        <For each={props.entries}>{(e, i) => (
          <div role="option" id={`page-slash-${e.id}`} class="page-slash-item" aria-selected={i() === props.active ? "true" : "false"}
            data-entry={e.id} onClick={() => props.pick(e)}>
            <span class="page-slash-label">{e.label}</span>
            <span class="page-slash-description">{e.description}</span>
          </div>
        )}</For>
      </Show>
    </div>
  );
}
