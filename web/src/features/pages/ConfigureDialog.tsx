// "Configure block": the block's form, edited on a copy; Save hands the
// copy to the screen, which checks it with the engine before it replaces
// the block, and shows a refusal here.
import { For, Match, Show, Switch, createResource, createSignal, onMount, type JSX } from "solid-js";
import { fileKinds } from "../../core/model/fileKinds";
import type { WorkspaceServices } from "../../core/workspace/services";
import { blockType } from "./blocks";
import { CONFIGURE, WEEKDAYS, type Field } from "./configure";

type Obj = Record<string, unknown>;
type Path = readonly (string | number)[];

const setIn = (o: unknown, path: Path, v: unknown): unknown => {
  if (!path.length) return v;
  const [head, ...rest] = path;
  if (typeof head === "number") {
    const list = Array.isArray(o) ? [...o] : [];
    list[head] = setIn(list[head], rest, v);
    return list;
  }
  const obj = o && typeof o === "object" && !Array.isArray(o) ? { ...(o as Obj) } : {};
  obj[head] = setIn(obj[head], rest, v);
  return obj;
};
const getIn = (o: unknown, path: Path): unknown =>
  path.reduce<unknown>((v, k) => (v && typeof v === "object" ? (v as Obj)[k as string] : undefined), o);

const blank = (fields: readonly Field[]): Obj =>
  Object.fromEntries(fields.map((f) => [f.key, f.type === "list" ? [] : f.type === "checkbox" ? false : f.type === "select" ? f.options[0][0] : f.type === "number" ? null : ""]));

export interface ConfigureProps {
  kind: string;
  block: Obj;
  services: WorkspaceServices;
  error: string | null;
  onSave(block: Obj): void;
  onClose(): void;
}

export function ConfigureDialog(props: ConfigureProps) {
  const [draft, setDraft] = createSignal<Obj>(structuredClone(props.block));
  const set = (path: Path, v: unknown) => setDraft(setIn(draft(), path, v) as Obj);
  const fields = CONFIGURE[props.kind] ?? [];
  const label = blockType(props.kind)?.label ?? props.kind;
  const [tags] = createResource(() => props.services.tags.list({ profileId: "human" }).catch(() => []));
  const [folders] = createResource(() => props.services.folders.list({ profileId: "human" }).catch(() => []));
  const [files] = createResource(() => props.services.files.list({ trashed: false }).catch(() => []));
  let form!: HTMLFormElement;
  onMount(() => form.querySelector<HTMLElement>("input, select, textarea, button")?.focus());

  const control = (f: Field, path: Path): JSX.Element => {
    const value = () => getIn(draft(), path);
    const id = `cfg-${path.join("-")}`;
    switch (f.type) {
      case "textarea":
        return <label for={id}><span>{f.label}</span><textarea id={id} name={f.key} value={String(value() ?? "")} onInput={(e) => set(path, e.currentTarget.value)} /></label>;
      case "checkbox":
        return <label class="page-config-check" for={id}><input id={id} type="checkbox" name={f.key} checked={value() === true} onChange={(e) => set(path, e.currentTarget.checked)} /><span>{f.label}</span></label>;
      case "number":
        return (
          <label for={id}><span>{f.label}</span>
            <input id={id} type="number" name={f.key} step={f.step ?? "any"} min={f.min} value={value() === null || value() === undefined ? "" : String(value())}
              onInput={(e) => set(path, e.currentTarget.value === "" ? null : Number(e.currentTarget.value))} />
          </label>
        );
      case "select":
        return (
          <label for={id}><span>{f.label}</span>
            <select id={id} name={f.key} value={String(value() ?? f.options[0][0])} onChange={(e) => set(path, e.currentTarget.value)}>
              <For each={f.options}>{([v, l]) => <option value={v}>{l}</option>}</For>
            </select>
          </label>
        );
      case "colour":
        return (
          <label for={id}><span>{f.label}</span>
            <span class="page-config-colour">
              <input id={id} type="text" name={f.key} spellcheck={false} value={String(value() ?? "")} onInput={(e) => set(path, e.currentTarget.value.trim())} />
              <input type="color" aria-label={`${f.label} picker`} value={/^#[0-9a-f]{6}$/i.test(String(value())) ? String(value()) : "#000000"}
                onInput={(e) => set(path, e.currentTarget.value)} />
            </span>
          </label>
        );
      case "hours":
        return (
          <fieldset><legend>{f.label}</legend>
            <For each={WEEKDAYS}>{([day, l]) => (
              <label for={`${id}-${day}`}><span>{l}</span><input id={`${id}-${day}`} type="text" placeholder="9:00–17:00" value={String(getIn(draft(), [...path, day]) ?? "")}
                onInput={(e) => set([...path, day], e.currentTarget.value)} /></label>
            )}</For>
          </fieldset>
        );
      case "tags": {
        const chosen = () => (Array.isArray(value()) ? (value() as string[]) : []);
        return (
          <fieldset><legend>{f.label}</legend>
            <Show when={(tags() ?? []).length} fallback={<p class="page-config-hint">You have no tags yet.</p>}>
              <For each={tags()}>{(t) => (
                <label class="page-config-check"><input type="checkbox" checked={chosen().includes(t.id)}
                  onChange={(e) => set(path, e.currentTarget.checked ? [...chosen(), t.id] : chosen().filter((x) => x !== t.id))} /><span>{t.name}</span></label>
              )}</For>
            </Show>
          </fieldset>
        );
      }
      case "formats": {
        const chosen = () => (Array.isArray(value()) ? (value() as string[]) : []);
        return (
          <fieldset><legend>{f.label}</legend>
            <For each={fileKinds().filter((k) => k.filterable && !k.system)}>{(k) => (
              <label class="page-config-check"><input type="checkbox" checked={chosen().includes(k.format)}
                onChange={(e) => set(path, e.currentTarget.checked ? [...chosen(), k.format] : chosen().filter((x) => x !== k.format))} /><span>{k.plural}</span></label>
            )}</For>
          </fieldset>
        );
      }
      case "folder":
        return (
          <label for={id}><span>{f.label}</span>
            <select id={id} name={f.key} value={String(value() ?? "")} onChange={(e) => set(path, e.currentTarget.value || null)}>
              <option value="">Any folder</option>
              <For each={folders()}>{(d) => <option value={d.id}>{d.name}</option>}</For>
            </select>
          </label>
        );
      case "file":
        return (
          <label for={id}><span>{f.label}</span>
            <select id={id} name={f.key} value={String(value() ?? "")} onChange={(e) => set(path, e.currentTarget.value)}>
              <option value="">{f.format === "stream" ? "Choose a script" : "Choose a File"}</option>
              <For each={(files() ?? []).filter((x) => (f.format ? x.format === f.format : x.format !== "theme"))}>
                {(x) => <option value={String(x.id)}>{String(x.title || "Untitled")}</option>}
              </For>
            </select>
          </label>
        );
      case "list": {
        const items = () => (Array.isArray(value()) ? (value() as Obj[]) : []);
        return (
          <fieldset class="page-config-list"><legend>{f.label}</legend>
            <For each={items()}>{(_, i) => (
              <div class="page-config-item" role="group" aria-label={`${f.item} ${i() + 1}`}>
                <For each={f.fields}>{(sub) => control(sub, [...path, i(), sub.key])}</For>
                <button type="button" class="page-config-remove" onClick={() => set(path, items().filter((_x, j) => j !== i()))}>Remove {f.item}</button>
              </div>
            )}</For>
            <button type="button" onClick={() => set(path, [...items(), blank(f.fields)])}>Add {f.item}</button>
          </fieldset>
        );
      }
      default:
        return (
          <label for={id}><span>{f.label}</span>
            <input id={id} type={f.type === "url" ? "url" : f.type === "time" ? "time" : "text"} name={f.key} placeholder={"placeholder" in f ? f.placeholder : undefined}
              value={String(value() ?? "")} onInput={(e) => set(path, e.currentTarget.value)} />
          </label>
        );
    }
  };

  return (
    <div class="workspace-overlay page-dialog-backdrop" onKeyDown={(e) => { if (e.key === "Escape") { e.stopPropagation(); props.onClose(); } }}>
      <form ref={form} class="page-dialog" role="dialog" aria-modal="true" aria-labelledby="page-config-title" data-configure={props.kind}
        onSubmit={(e) => { e.preventDefault(); props.onSave(draft()); }}>
        <h2 id="page-config-title">Configure {label}</h2>
        <Switch>
          <Match when={props.kind === "form"}><FormFields services={props.services} draft={draft()} set={set} sheets={(files() ?? []).filter((x) => x.format === "sheet")} /></Match>
          <Match when={!fields.length}><p class="page-config-hint">This block has nothing to configure.</p></Match>
        </Switch>
        <For each={fields}>{(f) => control(f, [f.key])}</For>
        <Show when={props.error}><p role="alert" class="page-config-error">{props.error}</p></Show>
        <div class="page-dialog-actions">
          <button type="button" onClick={() => props.onClose()}>Cancel</button>
          <button type="submit" data-primary>Save</button>
        </div>
      </form>
    </div>
  );
}

// A form's fields come from its workflow's input Sheet: binding the workflow
// to the chosen Sheet stores its columns on the workflow, and the block
// keeps the same list for the page to render.
function FormFields(props: { services: ConfigureProps["services"]; draft: Obj; set: (path: Path, v: unknown) => void; sheets: Obj[] }) {
  const wfs = () => (props.services as { workflows?: ConfigureProps["services"]["workflows"] }).workflows;
  const [workflows] = createResource(() => wfs()?.list() ?? Promise.resolve(null));
  const [sheetId, setSheetId] = createSignal("");
  const [status, setStatus] = createSignal<{ error: boolean; text: string } | null>(null);
  const workflowId = () => String(props.draft.workflowId ?? "");
  const fields = () => (Array.isArray(props.draft.fields) ? (props.draft.fields as Obj[]) : []);
  const chosen = () => (workflows() ?? []).find((w) => w.id === workflowId());
  const sheet = () => sheetId() || String(chosen()?.inputs?.sheetId ?? "");
  async function bind() {
    setStatus(null);
    try {
      const bound = await wfs()!.bindSheet(workflowId(), sheet());
      const cols = bound.inputs?.columns ?? [];
      props.set(["fields"], cols.map((c) => ({ columnId: c.id, name: c.name || c.id, type: c.type })));
      setStatus({ error: false, text: cols.length ? `${cols.length} field${cols.length === 1 ? "" : "s"} from the Sheet.` : "The Sheet has no columns a form can fill." });
    } catch (e) {
      setStatus({ error: true, text: e instanceof Error ? e.message : String(e) });
    }
  }
  return (
    <Show when={wfs()} fallback={<p class="page-config-hint">Workflows are not available on this device.</p>}>
      <label for="cfg-workflowId"><span>Workflow</span>
        <select id="cfg-workflowId" name="workflowId" value={workflowId()} onChange={(e) => { props.set(["workflowId"], e.currentTarget.value); props.set(["fields"], []); setSheetId(""); }}>
          <option value="">Choose a workflow</option>
          <For each={workflows() ?? []}>{(w) => <option value={w.id}>{w.name}</option>}</For>
        </select>
      </label>
      <Show when={workflows() && !workflows()!.length}><p class="page-config-hint">You have no workflows yet.</p></Show>
      <label for="cfg-sheetId"><span>Input Sheet</span>
        <select id="cfg-sheetId" name="sheetId" value={sheet()} disabled={!workflowId()} onChange={(e) => setSheetId(e.currentTarget.value)}>
          <option value="">Choose a Sheet</option>
          <For each={props.sheets}>{(x) => <option value={String(x.id)}>{String(x.title || "Untitled Sheet")}</option>}</For>
        </select>
      </label>
      <button type="button" disabled={!workflowId() || !sheet()} onClick={() => void bind()}>Use the Sheet’s columns</button>
      <Show when={status()}>{(st) => <p role={st().error ? "alert" : "status"} class={st().error ? "page-config-error" : "page-config-hint"}>{st().text}</p>}</Show>
      <Show when={fields().length}>
        <fieldset><legend>Fields</legend>
          <ul class="page-form-fields"><For each={fields()}>{(f) => <li data-column={String(f.columnId)}>{String(f.name)} <span class="page-file-kind">{String(f.type)}</span></li>}</For></ul>
        </fieldset>
      </Show>
    </Show>
  );
}
