// One block atom as the page shows it: its rendered look, and in edit mode
// its label, its flag while it lacks content, and its controls. Tasks and
// Files blocks list the user's own, live; a Run Script block opens the
// script's screen to run it there with its review.
import { For, Match, Show, Switch, createEffect, createResource, createSignal, onCleanup, type JSX } from "solid-js";
import { fileKind } from "../../core/model/fileKinds";
import type { Rec, TaskRecord } from "../../core/model/records";
import type { WorkspaceServices } from "../../core/workspace/services";
import { blockType, canDuplicate, flagText } from "./blocks";
import { WEEKDAYS } from "./configure";
import { linkHref, linkKindLabel as kindLabel, mediaIdOf, safeHref, webImage } from "./links";
import type { AtomAttrs } from "./extensions";
import { TEXT } from "./model";

export interface BlockHost {
  services: WorkspaceServices;
  pageId: string;
  editable(): boolean;
  missing(id: string): string | null;
  configure(id: string): void;
  duplicate(pos: number): void;
  remove(pos: number): void;
  move(pos: number, by: -1 | 1): void;
  applyTheme(): void;
  resetTheme(): void;
  themeStatus(): string | null;
  go(path: string): void;
}

type Obj = Record<string, unknown>;
const str = (v: unknown) => (typeof v === "string" ? v : "");
const list = (v: unknown): Obj[] => (Array.isArray(v) ? v.filter((x): x is Obj => !!x && typeof x === "object") : []);
const money = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v.toFixed(2) : "");

function Links(props: { links: Obj[] }) {
  return (
    <Show when={props.links.some((l) => str(l.value))}>
      <ul class="page-links">
        <For each={props.links.filter((l) => str(l.value))}>{(l) => {
          const href = safeHref(linkHref(str(l.kind), str(l.value)));
          return <li>{href ? <a href={href} target="_blank" rel="noopener noreferrer">{kindLabel(str(l.kind))}</a> : <span>{kindLabel(str(l.kind))}: {str(l.value)}</span>}</li>;
        }}</For>
      </ul>
    </Show>
  );
}

// An image by its web address, or by the id of a medium kept in the
// workspace ("fg-local://{id}" or the bare id), shown from a blob URL made
// here and let go when the image changes or leaves the page.
function Img(props: { src: string; alt: string; aspect?: string; media?: WorkspaceServices["media"] }) {
  const web = () => (webImage(props.src) ? props.src : undefined);
  const mediaId = () => (web() ? null : mediaIdOf(props.src));
  const [local] = createResource(() => (props.media && mediaId()) || null, async (id) => {
    const blob = await props.media!.blob(id).catch(() => null);
    return blob ? URL.createObjectURL(blob) : null;
  });
  let shown: string | null = null;
  createEffect(() => {
    const url = local() ?? null;
    if (shown && shown !== url) URL.revokeObjectURL(shown);
    shown = url;
  });
  onCleanup(() => { if (shown) URL.revokeObjectURL(shown); });
  const src = () => web() ?? local() ?? undefined;
  return <Show when={src()} fallback={<span class="page-image-missing">{props.alt || props.src || "No image"}</span>}>
    <img src={src()} alt={props.alt} data-aspect={props.aspect ?? "auto"} loading="lazy" />
  </Show>;
}

// The services' change feed as a counter, so lists read again after a
// change to the collections they show.
function changed(s: WorkspaceServices, names: string[]) {
  const [tick, setTick] = createSignal(0);
  onCleanup(s.changes.subscribe((changedNames) => { if (names.some((n) => changedNames.has(n))) setTick((t) => t + 1); }));
  return tick;
}

function TasksBlock(props: { block: Obj; s: WorkspaceServices }) {
  const tick = changed(props.s, ["tasks"]);
  const [tasks] = createResource(() => ({ t: tick(), b: props.block }), async ({ b }) => {
    const tags = Array.isArray(b.tagIds) ? (b.tagIds as string[]) : [];
    const limit = typeof b.limit === "number" && b.limit > 0 ? b.limit : 10;
    const all = await props.s.tasks.list({ profileId: "human" });
    return all
      .filter((t: TaskRecord) => (b.showCompleted === true || !t.completed) && !t.archived && tags.every((id) => (t.tagIds ?? []).includes(id)))
      .slice(0, limit);
  });
  return (
    <Switch>
      <Match when={tasks.error}><p role="alert">Your tasks could not be read.</p></Match>
      <Match when={tasks()}>{(ts) => (
        <Show when={ts().length} fallback={<p class="page-empty">No tasks match.</p>}>
          <ul class="page-task-list">
            <For each={ts()}>{(t) => (
              <li data-task-id={t.id} data-completed={t.completed ? "true" : "false"}>
                <span aria-hidden="true">{t.completed ? "☑" : "☐"}</span> <a href={`/tasks?open=${encodeURIComponent(t.id)}`}>{t.title}</a>
              </li>
            )}</For>
          </ul>
        </Show>
      )}</Match>
    </Switch>
  );
}

// A form's submit adds a row to its workflow's input Sheet; a refusal is
// shown and what was typed stays.
function FormBlock(props: { block: Obj; s: WorkspaceServices }) {
  const fields = () => list(props.block.fields).filter((f) => str(f.columnId));
  const [values, setValues] = createSignal<Obj>({});
  const [status, setStatus] = createSignal<{ error: boolean; text: string } | null>(null);
  const [busy, setBusy] = createSignal(false);
  const wfs = () => (props.s as { workflows?: WorkspaceServices["workflows"] }).workflows;
  const put = (id: string, v: unknown) => setValues({ ...values(), [id]: v });
  async function submit(e: Event) {
    e.preventDefault();
    if (busy()) return;
    setBusy(true);
    setStatus(null);
    try {
      const typed = Object.fromEntries(Object.entries(values()).filter(([, v]) => v !== "" && v !== undefined));
      await wfs()!.submit(str(props.block.workflowId), typed);
      setValues({});
      setStatus({ error: false, text: "Added to the Sheet." });
    } catch (err) {
      setStatus({ error: true, text: err instanceof Error ? err.message : String(err) });
    } finally {
      setBusy(false);
    }
  }
  return (
    <Show when={wfs()} fallback={<p class="page-empty">Workflows are not available on this device.</p>}>
      <Show when={fields().length && str(props.block.workflowId)} fallback={<p class="page-empty">This form has no fields yet.</p>}>
        <form class="page-form" onSubmit={(e) => void submit(e)}>
          <For each={fields()}>{(f) => {
            const id = str(f.columnId);
            const type = str(f.type);
            const key = `form-${str(props.block.id) || "f"}-${id}`;
            return type === "boolean"
              ? <label class="page-config-check" for={key}><input id={key} type="checkbox" name={id} checked={values()[id] === true} onChange={(e) => put(id, e.currentTarget.checked)} /><span>{str(f.name) || id}</span></label>
              : <label for={key}><span>{str(f.name) || id}</span>
                <input id={key} name={id} type={type === "number" ? "number" : type === "date" ? "date" : "text"} step={type === "number" ? "any" : undefined}
                  value={values()[id] === undefined ? "" : String(values()[id])}
                  onInput={(e) => put(id, type === "number" && e.currentTarget.value !== "" && Number.isFinite(Number(e.currentTarget.value)) ? Number(e.currentTarget.value) : e.currentTarget.value)} /></label>;
          }}</For>
          <button type="submit" class="page-button" data-style="primary" disabled={busy()}>{busy() ? "Submitting…" : "Submit"}</button>
          <Show when={status()}>{(st) => <p role={st().error ? "alert" : "status"} class={st().error ? "page-config-error" : "page-form-done"}>{st().text}</p>}</Show>
        </form>
      </Show>
    </Show>
  );
}

function FilesBlock(props: { block: Obj; s: WorkspaceServices; pageId: string }) {
  const tick = changed(props.s, ["files"]);
  const [files] = createResource(() => ({ t: tick(), b: props.block }), async ({ b }) => {
    const tags = Array.isArray(b.tagIds) ? (b.tagIds as string[]) : [];
    const formats = Array.isArray(b.formats) ? (b.formats as string[]) : [];
    const limit = typeof b.limit === "number" && b.limit > 0 ? b.limit : 10;
    const folderId = typeof b.folderId === "string" && b.folderId ? b.folderId : undefined;
    const all = await props.s.files.list({ profileId: "human", trashed: false, ...(folderId ? { folderId } : {}) });
    return all
      .filter((f: Rec) => f.id !== props.pageId && f.format !== "theme" && (!tags.length || tags.some((t) => ((f.tagIds as string[]) ?? []).includes(t)))
        && (!formats.length || formats.includes(String(f.format ?? "markdown"))))
      .sort((a: Rec, b2: Rec) => String(b2.updatedAt ?? "").localeCompare(String(a.updatedAt ?? "")))
      .slice(0, limit);
  });
  return (
    <Switch>
      <Match when={files.error}><p role="alert">Your Files could not be read.</p></Match>
      <Match when={files()}>{(fs) => (
        <Show when={fs().length} fallback={<p class="page-empty">No Files match.</p>}>
          <ul class={props.block.cards ? "page-file-cards" : "page-file-list"}>
            <For each={fs()}>{(f) => (
              <li data-file-id={String(f.id)}>
                <a href={`${fileKind(f.format).route}/${encodeURIComponent(String(f.id))}`}>{String(f.title || fileKind(f.format).defaultTitle)}</a>
                <span class="page-file-kind">{fileKind(f.format).label}</span>
              </li>
            )}</For>
          </ul>
        </Show>
      )}</Match>
    </Switch>
  );
}

function FileBlock(props: { block: Obj; s: WorkspaceServices; stream?: boolean; go: (p: string) => void }) {
  const tick = changed(props.s, ["files"]);
  const [file] = createResource(() => ({ id: str(props.block.fileId), t: tick() }), async ({ id }) => (id ? props.s.files.getCatalog(id) : null));
  const title = () => str(props.block.title) || String(file()?.title || fileKind(file()?.format).defaultTitle);
  return (
    <Show when={str(props.block.fileId)}>
      <Switch>
        <Match when={file.loading}><p class="page-empty">Loading…</p></Match>
        <Match when={!file() || file()!.deletedAt}><p class="page-empty">This File is no longer here.</p></Match>
        <Match when={props.stream}>
          <button type="button" class="page-button" data-style="primary" data-run-script={str(props.block.fileId)}
            onClick={() => props.go(`/streams/${encodeURIComponent(str(props.block.fileId))}?from=page`)}>Run {title()}</button>
        </Match>
        <Match when={true}>
          <a class="page-file-card" href={`${fileKind(file()!.format).route}/${encodeURIComponent(str(props.block.fileId))}`} data-display={str(props.block.display)}>
            <strong>{title()}</strong> <span class="page-file-kind">{fileKind(file()!.format).label}</span>
          </a>
        </Match>
      </Switch>
    </Show>
  );
}

function ScheduleBlock(props: { block: Obj }) {
  const [note, setNote] = createSignal<string | null>(null);
  const dayLabel = (d: string) => WEEKDAYS.find(([v]) => v === d)?.[1] ?? "Every day";
  return (
    <div class="page-schedule">
      <Show when={list(props.block.slots).length} fallback={<p class="page-empty">No time slots yet.</p>}>
        <ul>
          <For each={list(props.block.slots)}>{(s) => (
            <li><button type="button" onClick={() => setNote(TEXT.orderNotSent)}>{dayLabel(str(s.day))} {str(s.start)}–{str(s.end)}</button></li>
          )}</For>
        </ul>
      </Show>
      <Show when={typeof props.block.minimumOrder === "number"}><p>Minimum order {money(props.block.minimumOrder)}</p></Show>
      <Show when={typeof props.block.freeDeliveryAbove === "number"}><p>Free delivery above {money(props.block.freeDeliveryAbove)}</p></Show>
      <Show when={str(props.block.pickupInstructions)}><p>{str(props.block.pickupInstructions)}</p></Show>
      <Show when={note()}><p role="status">{note()}</p></Show>
    </div>
  );
}

function ThemeBlock(props: { block: Obj; host: BlockHost }) {
  const own = () => props.block.source !== "app";
  return (
    <div class="page-theme" data-palette={str(props.block.palette)}>
      <p>{({ warm: "Warm", cool: "Cool", neutral: "Neutral", dark: "Dark" } as Obj)[str(props.block.palette)] as string ?? ""} palette{own() ? ", this page’s own colors" : ", matching the app theme"}</p>
      <Show when={own()}>
        <div class="page-theme-swatches">
          <span class="page-swatch" style={{ background: str(props.block.primary) }} title={`Primary ${str(props.block.primary)}`} />
          <span class="page-swatch" style={{ background: str(props.block.accent) }} title={`Accent ${str(props.block.accent)}`} />
        </div>
      </Show>
      <div class="page-theme-actions">
        <button type="button" data-apply-theme onClick={() => props.host.applyTheme()}>Use as app theme</button>
        <button type="button" onClick={() => props.host.resetTheme()}>Use the standard themes</button>
      </div>
      <Show when={props.host.themeStatus()}><p role="status" class="page-theme-status">{props.host.themeStatus()}</p></Show>
    </div>
  );
}

function Look(props: { attrs: AtomAttrs; host: BlockHost }): JSX.Element {
  const b = () => props.attrs.block ?? {};
  return (
    <Switch fallback={<p class="page-empty">{blockType(props.attrs.kind)?.label ?? "Unknown block"}</p>}>
      <Match when={props.attrs.kind === "header"}>
        <header class="page-header-block">
          <Show when={str(b().icon)}><span class="page-header-icon" aria-hidden="true">{/^https?:/.test(str(b().icon)) ? "" : str(b().icon)}</span></Show>
          <Show when={str(b().name)}><h1>{str(b().name)}</h1></Show>
          <Show when={str(b().tagline)}><p class="page-tagline">{str(b().tagline)}</p></Show>
          <Show when={str(b().location)}><p class="page-location">{str(b().location)}</p></Show>
          <Show when={str(b().address)}><address>{str(b().address)}</address></Show>
          <Links links={list(b().links)} />
          <Show when={WEEKDAYS.some(([d]) => str((b().hours as Obj | undefined)?.[d]))}>
            <dl class="page-hours"><For each={WEEKDAYS.filter(([d]) => str((b().hours as Obj)[d]))}>{([d, l]) => <><dt>{l}</dt><dd>{str((b().hours as Obj)[d])}</dd></>}</For></dl>
          </Show>
        </header>
      </Match>
      <Match when={props.attrs.kind === "text"}>
        <div class="page-text-block" data-style={str(b().style) || "body"}>{str(b().content)}</div>
      </Match>
      <Match when={props.attrs.kind === "inventory"}>
        <div class="page-inventory" data-layout={str(b().layout) || "grid"}>
          <For each={list(b().categories)}>{(c) => (
            <section>
              <Show when={str(c.name)}><h2>{str(c.name)}</h2></Show>
              <ul><For each={list(c.items)}>{(i) => (
                <li>
                  <Show when={str(i.image)}><Img src={str(i.image)} alt={str(i.name)} media={props.host.services.media} /></Show>
                  <span class="page-item-name">{str(i.name)}</span>
                  <Show when={b().showPrices !== false && money(i.price)}><span class="page-price">{money(i.price)}</span></Show>
                  <Show when={str(i.description)}><p>{str(i.description)}</p></Show>
                </li>
              )}</For></ul>
            </section>
          )}</For>
        </div>
      </Match>
      <Match when={props.attrs.kind === "schedule"}><ScheduleBlock block={b()} /></Match>
      <Match when={props.attrs.kind === "links"}><Links links={list(b().links)} /></Match>
      <Match when={props.attrs.kind === "gallery"}>
        <div class="page-gallery" data-display={str(b().display)} data-aspect={str(b().aspect)}>
          <For each={list(b().images)}>{(i) => <figure><Img src={str(i.src)} alt={str(i.alt)} media={props.host.services.media} /><Show when={str(i.caption)}><figcaption>{str(i.caption)}</figcaption></Show></figure>}</For>
        </div>
      </Match>
      <Match when={props.attrs.kind === "faq"}>
        <div class="page-faq"><For each={list(b().items)}>{(q) => <details><summary>{str(q.question)}</summary><p>{str(q.answer)}</p></details>}</For></div>
      </Match>
      <Match when={props.attrs.kind === "image"}>
        <Show when={str(b().src)}><figure class="page-image"><Img src={str(b().src)} alt={str(b().alt)} aspect={str(b().aspect)} media={props.host.services.media} />
          <Show when={str(b().title)}><figcaption>{str(b().title)}</figcaption></Show></figure></Show>
      </Match>
      <Match when={props.attrs.kind === "action"}>
        <Show when={str(b().label)}>{(() => {
          const a = str(b().action);
          const href = safeHref(a === "phone" ? `tel:${str(b().phone)}` : a === "message" ? `sms:${str(b().phone)}` : str(b().url));
          return <a class="page-button" data-style={str(b().style) || "primary"} href={href} target={a === "link" ? "_blank" : undefined} rel="noopener noreferrer">{str(b().label)}</a>;
        })()}</Show>
      </Match>
      <Match when={props.attrs.kind === "divider"}><hr class="page-divider" /></Match>
      <Match when={props.attrs.kind === "tasks"}><TasksBlock block={b()} s={props.host.services} /></Match>
      <Match when={props.attrs.kind === "notes"}><FilesBlock block={b()} s={props.host.services} pageId={props.host.pageId} /></Match>
      <Match when={props.attrs.kind === "file"}><FileBlock block={b()} s={props.host.services} go={props.host.go} /></Match>
      <Match when={props.attrs.kind === "stream"}><FileBlock block={b()} s={props.host.services} stream go={props.host.go} /></Match>
      <Match when={props.attrs.kind === "form"}><FormBlock block={b()} s={props.host.services} /></Match>
      <Match when={props.attrs.kind === "theme"}><ThemeBlock block={b()} host={props.host} /></Match>
    </Switch>
  );
}

export function BlockView(props: { attrs: () => AtomAttrs; place: () => number | undefined; host: BlockHost }) {
  const a = () => props.attrs();
  const label = () => blockType(a().kind)?.label ?? a().kind;
  const flag = () => { const step = props.host.missing(a().id); return step ? flagText(a().kind, step) : null; };
  const at = (f: (pos: number) => void) => () => { const p = props.place(); if (p !== undefined) f(p); };
  return (
    <div class="page-atom-inner" data-block-id={a().id} data-kind={a().kind} role="group" aria-label={`${label()} block`}>
      <Show when={props.host.editable()}>
        <div class="page-atom-bar">
          <span class="page-atom-label">{label()}</span>
          <Show when={flag()}><span class="page-atom-flag" data-flag>{flag()}</span></Show>
          <span class="page-atom-actions">
            <button type="button" onClick={() => props.host.configure(a().id)}>Configure block</button>
            <button type="button" aria-label={`Move ${label()} up`} onClick={at((p) => props.host.move(p, -1))}>↑</button>
            <button type="button" aria-label={`Move ${label()} down`} onClick={at((p) => props.host.move(p, 1))}>↓</button>
            <button type="button" disabled={!canDuplicate(a().kind)} title={canDuplicate(a().kind) ? undefined : `A page holds one ${label()} block`}
              onClick={at(props.host.duplicate)}>Duplicate</button>
            <button type="button" onClick={at(props.host.remove)}>Delete</button>
          </span>
        </div>
      </Show>
      <Look attrs={a()} host={props.host} />
    </div>
  );
}
