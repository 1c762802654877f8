// Find and replace in the Doc: Enter goes to the next match, Shift+Enter to
// the previous; the current match is selected and scrolled to.
import { Show, createMemo, createSignal, onMount, type Accessor } from "solid-js";
import type { Editor } from "@tiptap/core";
import { findMatches, matchLine } from "./find";

export function FindBar(props: { editor: Accessor<Editor | null>; tick: Accessor<number>; editable: Accessor<boolean>; onClose: () => void }) {
  const [query, setQuery] = createSignal("");
  const [replacement, setReplacement] = createSignal("");
  const [caseSensitive, setCaseSensitive] = createSignal(false);
  const [index, setIndex] = createSignal(0);
  let input: HTMLInputElement | undefined;
  const matches = createMemo(() => {
    props.tick();
    const e = props.editor();
    return e ? findMatches(e.state.doc, query(), caseSensitive()) : [];
  });
  const current = () => Math.min(index(), Math.max(0, matches().length - 1));
  const show = (i: number) => {
    const list = matches();
    if (!list.length) return;
    const n = ((i % list.length) + list.length) % list.length;
    setIndex(n);
    props.editor()?.chain().setTextSelection(list[n]).scrollIntoView().run();
  };
  const replaceOne = () => {
    const e = props.editor();
    const m = matches()[current()];
    if (!e || !m || !props.editable()) return;
    e.view.dispatch(e.state.tr.insertText(replacement(), m.from, m.to));
    queueMicrotask(() => show(current()));
  };
  const replaceAll = () => {
    const e = props.editor();
    if (!e || !props.editable()) return;
    const list = matches();
    // From the end, so earlier positions stay where they were.
    const tr = e.state.tr;
    for (const m of [...list].reverse()) tr.insertText(replacement(), m.from, m.to);
    if (list.length) e.view.dispatch(tr);
  };
  onMount(() => input?.focus());
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape") { e.preventDefault(); props.onClose(); }
  };
  return (
    <div class="docs-find" role="search" aria-label="Find and replace" onKeyDown={onKey}>
      <input ref={input} type="search" aria-label="Find" placeholder="Find" value={query()}
        onInput={(e) => { setQuery(e.currentTarget.value); setIndex(0); queueMicrotask(() => show(0)); }}
        onKeyDown={(e) => { if (e.key === "Enter") { e.preventDefault(); show(current() + (e.shiftKey ? -1 : 1)); } }} />
      <span class="docs-find-count" aria-live="polite" data-find-count>{query() ? matchLine(current(), matches().length) : ""}</span>
      <button type="button" aria-label="Previous match" disabled={!matches().length} onClick={() => show(current() - 1)}>↑</button>
      <button type="button" aria-label="Next match" disabled={!matches().length} onClick={() => show(current() + 1)}>↓</button>
      <label class="docs-find-case"><input type="checkbox" checked={caseSensitive()} onChange={(e) => setCaseSensitive(e.currentTarget.checked)} /> Match case</label>
      <Show when={props.editable()}>
        <input type="text" aria-label="Replace with" placeholder="Replace with" value={replacement()} onInput={(e) => setReplacement(e.currentTarget.value)} />
        <button type="button" disabled={!matches().length} onClick={replaceOne}>Replace</button>
        <button type="button" disabled={!matches().length} onClick={replaceAll}>Replace all</button>
      </Show>
      <button type="button" aria-label="Close find" onClick={props.onClose}>Close</button>
    </div>
  );
}
