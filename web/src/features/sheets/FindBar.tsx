// The find and replace bar over the table (Ctrl+F, Ctrl+H).
import { Show } from "solid-js";

// `moved`: whether Enter has gone to a match yet (the first goes to the
// first match, later ones step on).
export interface FindState { query: string; replacement: string; replacing: boolean; index: number; moved?: boolean }

export function FindBar(props: {
  state: FindState;
  count: number;
  canReplace: boolean;
  onChange: (next: FindState) => void;
  onStep: (by: 1 | -1) => void;
  onReplace: (all: boolean) => void;
  onClose: () => void;
}) {
  const at = () => (props.count ? `${Math.min(props.state.index, props.count - 1) + 1} of ${props.count}` : props.state.query ? "No matches" : "");
  return (
    <div class="sheet-find" role="search" aria-label="Find and replace"
      onKeyDown={(e) => { if (e.key === "Escape") { e.preventDefault(); e.stopPropagation(); props.onClose(); } }}>
      <input name="find" aria-label="Find" placeholder="Find" value={props.state.query}
        ref={(el) => queueMicrotask(() => { el.focus(); el.select(); })}
        onInput={(e) => props.onChange({ ...props.state, query: e.currentTarget.value, index: 0, moved: false })}
        onKeyDown={(e) => { if (e.key === "Enter") { e.preventDefault(); props.onStep(e.shiftKey ? -1 : 1); } }} />
      <span class="sheet-find-count" aria-live="polite" data-find-count>{at()}</span>
      <button type="button" aria-label="Previous (Shift+Enter)" title="Previous (Shift+Enter)" disabled={!props.count} onClick={() => props.onStep(-1)}>↑</button>
      <button type="button" aria-label="Next (Enter)" title="Next (Enter)" disabled={!props.count} onClick={() => props.onStep(1)}>↓</button>
      <Show when={props.state.replacing} fallback={
        <button type="button" disabled={!props.canReplace} onClick={() => props.onChange({ ...props.state, replacing: true })}>Replace…</button>
      }>
        <input name="replace" aria-label="Replace with" placeholder="Replace with" value={props.state.replacement} disabled={!props.canReplace}
          onInput={(e) => props.onChange({ ...props.state, replacement: e.currentTarget.value })}
          onKeyDown={(e) => { if (e.key === "Enter") { e.preventDefault(); props.onReplace(false); } }} />
        <button type="button" disabled={!props.count || !props.canReplace} onClick={() => props.onReplace(false)}>Replace</button>
        <button type="button" disabled={!props.count || !props.canReplace} onClick={() => props.onReplace(true)}>Replace all</button>
      </Show>
      <button type="button" aria-label="Close find" onClick={() => props.onClose()}>×</button>
    </div>
  );
}
