// The Tags tab: every tag of the profile with the number of its files;
// opening one lists its files.
import { For, Show } from "solid-js";
import { tagChipStyle, type PanelTag } from "./settings";

export default function TagPanel(props: { tags: readonly PanelTag[]; selected: readonly string[]; onOpen(id: string): void }) {
  return (
    <Show when={props.tags.length > 0} fallback={<div class="desk-empty"><p>No tags yet</p></div>}>
      <ul class="desk-tag-page" aria-label="Tags">
        <For each={props.tags}>{(t) => (
          <li>
            <button class="desk-tag desk-tag-large" style={tagChipStyle(t.color)} data-tag={t.id}
              aria-pressed={props.selected.includes(t.id)} onClick={() => props.onOpen(t.id)}>
              #{t.name}
            </button>
            <span class="desk-caption">{t.files === 1 ? "1 file" : `${t.files} files`}</span>
          </li>
        )}</For>
      </ul>
    </Show>
  );
}
