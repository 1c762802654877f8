// The emoji picker: recently used first, a search, the catalogue by group
// and the skin tone. Arrow keys move through the grid, Enter picks, Escape
// closes and gives focus back to whoever opened it.
import { For, Show, createMemo, createSignal, onMount } from "solid-js";
import { SKINS, readRecents, readSkin, saveSkin, searchEmoji, useEmoji, withSkin } from "./emoji";

export function EmojiPicker(props: { label: string; onPick: (emoji: string) => void; onClose: () => void }) {
  const [query, setQuery] = createSignal("");
  const [skin, setSkin] = createSignal(readSkin());
  const [recents, setRecents] = createSignal(readRecents());
  let search: HTMLInputElement | undefined;
  let grid: HTMLDivElement | undefined;
  onMount(() => search?.focus());

  const found = createMemo(() => searchEmoji(query()));
  const groups = createMemo(() => {
    const by = new Map<string, string[]>();
    for (const e of found()) by.set(e.group, [...(by.get(e.group) ?? []), withSkin(e, skin())]);
    return [...by];
  });

  const pick = (emoji: string) => {
    setRecents(useEmoji(emoji));
    props.onPick(emoji);
  };

  function onGridKey(e: KeyboardEvent) {
    const buttons = [...(grid?.querySelectorAll<HTMLButtonElement>("button[data-emoji]") ?? [])];
    const i = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const step = { ArrowRight: 1, ArrowLeft: -1, ArrowDown: 8, ArrowUp: -8 }[e.key];
    if (step === undefined || i < 0) return;
    e.preventDefault();
    buttons[Math.min(buttons.length - 1, Math.max(0, i + step))]?.focus();
  }

  const Cell = (p: { emoji: string }) => (
    <button type="button" class="connect-emoji" data-emoji={p.emoji} aria-label={p.emoji} onClick={() => pick(p.emoji)}>{p.emoji}</button>
  );

  return (
    <div class="connect-picker" role="dialog" aria-label={props.label} data-picker="emoji"
      onKeyDown={(e) => { if (e.key === "Escape") { e.preventDefault(); e.stopPropagation(); props.onClose(); } }}>
      <div class="connect-row">
        <input ref={search} type="search" aria-label="Search emoji" placeholder="Search emoji" value={query()}
          onInput={(e) => setQuery(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              const first = grid?.querySelector<HTMLButtonElement>("button[data-emoji]");
              if (first) pick(first.dataset.emoji!);
            } else if (e.key === "ArrowDown") {
              e.preventDefault();
              grid?.querySelector<HTMLButtonElement>("button[data-emoji]")?.focus();
            }
          }} />
        <select aria-label="Skin tone" value={String(skin())} onChange={(e) => { const n = Number(e.currentTarget.value); setSkin(n); saveSkin(n); }}>
          <For each={SKINS}>{(s, i) => <option value={String(i())}>{s.label}</option>}</For>
        </select>
      </div>
      <div class="connect-emoji-grid" ref={grid} onKeyDown={onGridKey}>
        <Show when={!query().trim() && recents().length}>
          <p class="connect-muted">Recently used</p>
          <div class="connect-emoji-row" data-group="recent"><For each={recents()}>{(e) => <Cell emoji={e} />}</For></div>
        </Show>
        <Show when={groups().length} fallback={<p class="connect-muted">No emoji match "{query().trim()}".</p>}>
          <For each={groups()}>
            {([group, list]) => (
              <>
                <p class="connect-muted">{group}</p>
                <div class="connect-emoji-row" data-group={group}><For each={list}>{(e) => <Cell emoji={e} />}</For></div>
              </>
            )}
          </For>
        </Show>
      </div>
    </div>
  );
}
