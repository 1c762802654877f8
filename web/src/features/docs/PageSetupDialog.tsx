// "Page setup": size, orientation, margins, the header and the footer's
// page numbers. Margins are checked as typed against the stored scale.
import { For, Show, createSignal, onMount } from "solid-js";
import { PAGE_SIZES } from "../../core/print/model";
import { MARGIN_MAX, MARGIN_MIN, PAGE_NUM_LABELS, type Align, type PageNumFormat, type PageSetup } from "./pageSetup";

const MARGINS = [["marginTop", "Top"], ["marginBottom", "Bottom"], ["marginLeft", "Left"], ["marginRight", "Right"]] as const;
const ALIGN_LABELS: [Align, string][] = [["left", "Left"], ["center", "Center"], ["right", "Right"]];
export const MARGIN_HINT = `Margins are inches from ${MARGIN_MIN} to ${MARGIN_MAX}.`;

export function PageSetupDialog(props: { setup: PageSetup; onClose: () => void; onApply: (next: PageSetup) => void }) {
  const [draft, setDraft] = createSignal<PageSetup>({ ...props.setup });
  const [margins, setMargins] = createSignal<Record<string, string>>(Object.fromEntries(MARGINS.map(([k]) => [k, String(props.setup[k])])));
  let first!: HTMLSelectElement;
  onMount(() => first.focus());
  const set = <K extends keyof PageSetup>(k: K, v: PageSetup[K]) => setDraft({ ...draft(), [k]: v });
  const marginValue = (k: string) => {
    const t = margins()[k].trim();
    const n = t === "" ? NaN : Number(t);
    return Number.isFinite(n) && n >= MARGIN_MIN && n <= MARGIN_MAX ? n : null;
  };
  const invalid = () => MARGINS.some(([k]) => marginValue(k) === null);
  const apply = (e: Event) => {
    e.preventDefault();
    if (invalid()) return;
    const next = { ...draft() };
    for (const [k] of MARGINS) next[k] = marginValue(k)!;
    props.onApply(next);
  };
  return (
    <div class="workspace-overlay docs-dialog-backdrop" onKeyDown={(e) => { if (e.key === "Escape") { e.stopPropagation(); props.onClose(); } }}>
      <form class="docs-dialog" role="dialog" aria-modal="true" aria-labelledby="docs-setup-title" onSubmit={apply}>
        <h2 id="docs-setup-title">Page setup</h2>
        <div class="docs-dialog-row">
          <label><span>Size</span>
            <select ref={first} name="page-size" value={draft().pageSize} onChange={(e) => set("pageSize", e.currentTarget.value as PageSetup["pageSize"])}>
              <For each={Object.entries(PAGE_SIZES)}>{([id, s]) => <option value={id}>{s.label}</option>}</For>
            </select>
          </label>
          <fieldset><legend>Orientation</legend>
            <For each={[["portrait", "Portrait"], ["landscape", "Landscape"]] as const}>{([v, label]) => (
              <label class="docs-choice"><input type="radio" name="orientation" value={v} checked={draft().orientation === v} onChange={() => set("orientation", v)} /> {label}</label>
            )}</For>
          </fieldset>
        </div>
        <fieldset class="docs-margins"><legend>Margins (inches)</legend>
          <For each={MARGINS}>{([k, label]) => (
            <label><span>{label}</span>
              <input name={k} inputMode="decimal" value={margins()[k]} aria-invalid={marginValue(k) === null}
                onInput={(e) => setMargins({ ...margins(), [k]: e.currentTarget.value })} />
            </label>
          )}</For>
        </fieldset>
        <Show when={invalid()}><p class="docs-field-error" role="alert">{MARGIN_HINT}</p></Show>
        <fieldset><legend>Header</legend>
          <label class="docs-choice"><input type="checkbox" name="header-enabled" checked={draft().headerEnabled} onChange={(e) => set("headerEnabled", e.currentTarget.checked)} /> Show header</label>
          <label><span>Header text</span><input name="header-text" value={draft().headerText} onInput={(e) => set("headerText", e.currentTarget.value)} /></label>
          <label><span>Header alignment</span>
            <select name="header-align" value={draft().headerAlign} onChange={(e) => set("headerAlign", e.currentTarget.value as Align)}>
              <For each={ALIGN_LABELS}>{([v, l]) => <option value={v}>{l}</option>}</For>
            </select>
          </label>
          <label class="docs-choice"><input type="checkbox" name="different-first-page" checked={draft().differentFirstPage} onChange={(e) => set("differentFirstPage", e.currentTarget.checked)} /> Different first page</label>
        </fieldset>
        <fieldset><legend>Footer</legend>
          <label class="docs-choice"><input type="checkbox" name="footer-enabled" checked={draft().footerEnabled} onChange={(e) => set("footerEnabled", e.currentTarget.checked)} /> Show footer</label>
          <label><span>Page numbers</span>
            <select name="page-numbers" value={draft().pageNumFormat} onChange={(e) => set("pageNumFormat", e.currentTarget.value as PageNumFormat)}>
              <For each={Object.entries(PAGE_NUM_LABELS)}>{([v, l]) => <option value={v}>{l}</option>}</For>
            </select>
          </label>
          <label><span>Footer alignment</span>
            <select name="footer-align" value={draft().footerAlign} onChange={(e) => set("footerAlign", e.currentTarget.value as Align)}>
              <For each={ALIGN_LABELS}>{([v, l]) => <option value={v}>{l}</option>}</For>
            </select>
          </label>
        </fieldset>
        <div class="docs-dialog-actions">
          <button type="button" onClick={props.onClose}>Cancel</button>
          <button type="submit" class="primary" disabled={invalid()}>Apply</button>
        </div>
      </form>
    </div>
  );
}
