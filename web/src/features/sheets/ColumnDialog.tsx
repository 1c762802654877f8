// Adding or changing a column: its name, its type (or a formula), a number
// column's format, a select column's options.
import { For, Show, createSignal, onMount } from "solid-js";
import { COLUMN_TYPES, NUMBER_FORMATS, formatLabel, freshId, isFormula, type Column, type NumberFormat, type SelectOption } from "./model";
import { FormulaEditor } from "./FormulaEditor";

export const NAME_REQUIRED = "Give the column a name.";
export const NAME_TAKEN = "Another column already has this name.";
export const FORMULA_INVALID = "Fix the formula before saving the column.";

export function ColumnDialog(props: {
  column: Column | null;
  columns: readonly Column[];
  onSave: (column: Omit<Column, "id">) => void;
  onClose: () => void;
}) {
  const c = props.column;
  const [name, setName] = createSignal(c?.name ?? "");
  const [kind, setKind] = createSignal<string>(c ? (isFormula(c) ? "formula" : c.type ?? "text") : "text");
  const [format, setFormat] = createSignal(formatLabel(c?.format));
  const [options, setOptions] = createSignal((c?.options ?? []).map((o) => o.label).join(", "));
  const [multi, setMulti] = createSignal(!!c?.multi);
  const [expression, setExpression] = createSignal(c && isFormula(c) ? c.source.expression : "");
  const [valid, setValid] = createSignal(c ? isFormula(c) : false);
  const [refs, setRefs] = createSignal<Record<string, string> | undefined>(c && isFormula(c) ? c.source.refs : undefined);
  const [error, setError] = createSignal<string | null>(null);
  let first!: HTMLInputElement;
  onMount(() => first.focus());

  const save = (e: Event) => {
    e.preventDefault();
    const n = name().trim();
    if (!n) return setError(NAME_REQUIRED);
    if (props.columns.some((o) => o.id !== c?.id && o.name.trim().toLowerCase() === n.toLowerCase())) return setError(NAME_TAKEN);
    const { type: _t, source: _s, format: _f, options: _o, multi: _m, id: _id, ...rest } = c ?? ({} as Column);
    const out: Omit<Column, "id"> = { ...rest, name: n };
    if (kind() === "formula") {
      if (!valid()) return setError(FORMULA_INVALID);
      out.source = { kind: "formula", expression: expression().trim(), ...(refs() ? { refs: refs() } : {}) };
      const f = NUMBER_FORMATS.find((x) => x.label === format())?.format;
      if (f) out.format = f;
    } else {
      out.type = kind() as Column["type"];
      if (kind() === "number") {
        const f = NUMBER_FORMATS.find((x) => x.label === format());
        if (f?.format) out.format = f.format as NumberFormat;
        else if (format() === "Custom" && c?.format) out.format = c.format;
      }
      if (kind() === "select") {
        const kept = new Map((c?.options ?? []).map((o) => [o.label.toLowerCase(), o]));
        const list: SelectOption[] = [];
        for (const label of options().split(",").map((s) => s.trim()).filter(Boolean)) {
          if (list.some((o) => o.label.toLowerCase() === label.toLowerCase())) continue;
          list.push(kept.get(label.toLowerCase()) ?? { id: freshId("opt", [...list.map((o) => o.id), ...(c?.options ?? []).map((o) => o.id)]), label });
        }
        out.options = list;
        if (multi()) out.multi = true;
      }
    }
    props.onSave(out);
  };

  return (
    <div class="workspace-overlay sheet-dialog-backdrop" onKeyDown={(e) => { if (e.key === "Escape") { e.stopPropagation(); props.onClose(); } }}>
      <form class="sheet-dialog" role="dialog" aria-modal="true" aria-labelledby="sheet-column-title" onSubmit={save}>
        <h2 id="sheet-column-title">{c ? "Edit column" : "Add column"}</h2>
        <label>
          <span>Name</span>
          <input ref={first} name="column-name" value={name()} onInput={(e) => { setName(e.currentTarget.value); setError(null); }} />
        </label>
        <label>
          <span>Type</span>
          <select name="column-type" value={kind()} onChange={(e) => { setKind(e.currentTarget.value); setError(null); }}>
            <For each={COLUMN_TYPES}>{([k, label]) => <option value={k}>{label}</option>}</For>
            <option value="formula">Formula</option>
          </select>
        </label>
        <Show when={kind() === "number" || kind() === "formula"}>
          <label>
            <span>Format</span>
            <select name="column-format" value={format()} onChange={(e) => setFormat(e.currentTarget.value)}>
              <For each={[...new Set(NUMBER_FORMATS.map((f) => f.group))]}>
                {(group) => (
                  <optgroup label={group}>
                    <For each={NUMBER_FORMATS.filter((f) => f.group === group)}>
                      {(f) => <option value={f.label}>{f.example ? `${f.label} (${f.example})` : f.label}</option>}
                    </For>
                  </optgroup>
                )}
              </For>
              <Show when={format() === "Custom"}><option value="Custom">Custom</option></Show>
            </select>
          </label>
        </Show>
        <Show when={kind() === "select"}>
          <label>
            <span>Options (separated by commas)</span>
            <input name="column-options" value={options()} onInput={(e) => setOptions(e.currentTarget.value)} />
          </label>
          <label class="sheet-check">
            <input type="checkbox" checked={multi()} onChange={(e) => setMulti(e.currentTarget.checked)} />
            <span>Several values</span>
          </label>
        </Show>
        <Show when={kind() === "formula"}>
          <FormulaEditor value={expression()} columns={props.columns} columnId={c?.id ?? ""}
            onInput={(v, ok, r) => { setExpression(v); setValid(ok); setRefs(r); setError(null); }} />
        </Show>
        <Show when={error()}>{(e) => <p role="alert" class="sheet-error">{e()}</p>}</Show>
        <div class="sheet-dialog-actions">
          <button type="button" onClick={() => props.onClose()}>Cancel</button>
          <button type="submit" class="primary">{c ? "Save column" : "Add column"}</button>
        </div>
      </form>
    </div>
  );
}
