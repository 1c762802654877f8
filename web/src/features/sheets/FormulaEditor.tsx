// A formula column's expression: checked on every change, the function
// under the cursor with its arguments, and "Browse functions" putting
// "Name(" at the cursor. The help folds away, remembered per device.
import { For, Show, createMemo, createSignal } from "solid-js";
import { render, type FormulaCall } from "../../core/render";
import type { Column } from "./model";
import { HELP_COLLAPSED_KEY } from "./keys";


const readCollapsed = () => {
  try {
    return localStorage.getItem(HELP_COLLAPSED_KEY) === "true";
  } catch {
    return false;
  }
};

export function FormulaEditor(props: {
  value: string;
  columns: readonly Column[];
  columnId: string;
  onInput: (expression: string, valid: boolean, refs: Record<string, string> | undefined) => void;
}) {
  let input!: HTMLInputElement;
  const [cursor, setCursor] = createSignal(props.value.length);
  const [collapsed, setCollapsed] = createSignal(readCollapsed());
  const [browsing, setBrowsing] = createSignal(false);
  const [category, setCategory] = createSignal("");

  const check = createMemo(() => (props.value.trim() ? render.validateFormula(props.value, props.columns, props.columnId) : undefined));
  const call = createMemo((): FormulaCall | undefined => render.formulaCallAt(props.value.slice(0, cursor())));
  const functions = () => render.functionReference();
  const categories = createMemo(() => [...new Set(functions().map((f) => f.category))]);

  const emit = (value: string) => {
    const c = value.trim() ? render.validateFormula(value, props.columns, props.columnId) : undefined;
    props.onInput(value, c?.ok === true, c?.ok ? c.refs : undefined);
  };
  const track = () => setCursor(input.selectionStart ?? input.value.length);
  const insert = (name: string) => {
    const at = input.selectionStart ?? props.value.length;
    const end = input.selectionEnd ?? at;
    const next = `${props.value.slice(0, at)}${name}(${props.value.slice(end)}`;
    emit(next);
    queueMicrotask(() => {
      input.focus();
      const caret = at + name.length + 1;
      input.setSelectionRange(caret, caret);
      setCursor(caret);
    });
  };
  const toggleHelp = () => {
    const next = !collapsed();
    setCollapsed(next);
    try {
      localStorage.setItem(HELP_COLLAPSED_KEY, String(next));
    } catch {
      // The fold is only a preference.
    }
  };

  return (
    <div class="sheet-formula">
      <label>
        <span>Formula</span>
        <input ref={input} class="sheet-formula-input" value={props.value} spellcheck={false} placeholder="[Price] * [Qty]"
          aria-invalid={check()?.ok === false} aria-describedby="sheet-formula-check"
          onInput={(e) => { emit(e.currentTarget.value); track(); }} onKeyUp={track} onClick={track} />
      </label>
      <p id="sheet-formula-check" class="sheet-formula-check" role="status" data-valid={check()?.ok ?? ""}>
        {(() => {
          const c = check();
          if (!c) return "Name columns in brackets, as in [Price] * [Qty].";
          return c.ok ? "Formula is valid." : c.message;
        })()}
      </p>
      <div class="sheet-formula-help-bar">
        <button type="button" aria-expanded={!collapsed()} onClick={toggleHelp}>{collapsed() ? "Show formula help" : "Hide formula help"}</button>
        <button type="button" aria-expanded={browsing()} onClick={() => setBrowsing(!browsing())}>Browse functions</button>
      </div>
      <Show when={!collapsed() && call()}>
        {(c) => (
          <div class="sheet-formula-call" data-function={c().name}>
            <code>{c().signature}</code>
            <span> — argument {c().argument + 1}</span>
            <p>{c().description}</p>
          </div>
        )}
      </Show>
      <Show when={browsing()}>
        <div class="sheet-function-browser" role="region" aria-label="Functions">
          <select aria-label="Category" value={category()} onChange={(e) => setCategory(e.currentTarget.value)}>
            <option value="">All categories</option>
            <For each={categories()}>{(c) => <option value={c}>{c}</option>}</For>
          </select>
          <ul>
            <For each={functions().filter((f) => !category() || f.category === category())}>
              {(f) => (
                <li>
                  <button type="button" data-insert-function={f.name} onClick={() => insert(f.name)} title={f.description}>
                    <code>{f.signature}</code>
                  </button>
                </li>
              )}
            </For>
          </ul>
        </div>
      </Show>
    </div>
  );
}
