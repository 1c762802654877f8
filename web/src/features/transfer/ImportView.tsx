// The import screen ("/import"): choose or drop files, read them into a
// preview, and write the preview one item at a time.
import { For, Match, Show, Switch, createSignal, onCleanup, onMount } from "solid-js";
import type { RouteViewProps } from "../../core/router/routes";
import { useOptionalWorkspace } from "../../core/workspace/context";
import type { WorkspaceRuntime } from "../../core/workspace/services";
import { NotAvailable } from "../../ui/NotAvailable";
import { classifyDrop, type DropTarget } from "./classify";
import { ALREADY_RUNNING, canSkipFailed, newCommitState, runCommit, skipFailed, type CommitState } from "./commit";
import { droppedShape, onDrop, takeDrop, type DropHandOff } from "./dropped";
import { calendarPreview, notesPreview, skippedByReason, tasksPreview, type Preview } from "./preview";
import { RestorePanel } from "./RestorePanel";
import { importTargets } from "./targets";
import { NOTE_SOURCES, errorText, fromDomFile, type NoteSourceId, type SourceFile } from "./readers/types";
import { setImportBusy } from "./busy";
import { isNativeDesktop } from "../../platform/info";
import "./transfer.css";

type Tab = "notes" | "tasks" | "calendar" | "backup";
const TABS: { id: Tab; label: string }[] = [
  { id: "notes", label: "Notes" }, { id: "tasks", label: "Tasks" }, { id: "calendar", label: "Calendar" }, { id: "backup", label: "Restore" },
];
export const VIEW_CHANGED = "Import view changed";
// A tasks or calendar file is read whole before anything is shown.
const MAX_SINGLE_FILE = 50 * 1024 * 1024;
const TOO_LARGE = "This file is larger than 50 MiB. Split it into smaller files and import them one at a time.";
export const BUSY_DROP = "Finish or cancel the import in progress, then drop again.";
export const LEAVE_HELD = "Wait for the current import to finish before leaving.";

type Phase =
  | { kind: "choose" }
  | { kind: "reading" }
  | { kind: "preview"; preview: Preview }
  | { kind: "committing"; preview: Preview; done: number }
  | { kind: "failed"; preview: Preview; done: number; message: string }
  | { kind: "complete"; preview: Preview; done: number };

export default function ImportView(props: RouteViewProps) {
  const runtime = useOptionalWorkspace();
  if (!runtime) return <NotAvailable name={props.name} view={props.view} path={location.pathname} />;
  return <ImportScreen runtime={runtime} />;
}

async function readNotes(source: NoteSourceId, files: SourceFile[], extractTags: boolean, recreateFolders: boolean): Promise<Preview> {
  const r = await import("./readers/read");
  return notesPreview(await r.readNotes(source, files, { extractTags }), { recreateFolders });
}

function ImportScreen(props: { runtime: WorkspaceRuntime }) {
  const [tab, setTab] = createSignal<Tab>("notes");
  const [source, setSource] = createSignal<NoteSourceId>("markdown");
  const [extractTags, setExtractTags] = createSignal(true);
  const [recreateFolders, setRecreateFolders] = createSignal(true);
  const [phase, setPhase] = createSignal<Phase>({ kind: "choose" });
  const [message, setMessage] = createSignal<{ text: string; error: boolean } | null>(null);
  const [journals, setJournals] = createSignal<CommitState["journals"] | null>(null);
  const [skipped, setSkipped] = createSignal<CommitState["skippedItems"]>([]);
  const [events, setEvents] = createSignal<CommitState["events"] | null>(null);
  let generation = 0;
  let commit: CommitState | null = null;
  let running = false;
  let closed = false;
  let picker!: HTMLInputElement;
  let folderPicker!: HTMLInputElement;

  const busy = () => phase().kind === "reading" || phase().kind === "committing";

  const discard = () => {
    generation++;
    commit = null;
    setJournals(null);
    setSkipped([]);
    setEvents(null);
    setPhase({ kind: "choose" });
  };

  const switchTab = (t: Tab) => {
    if (busy() && phase().kind === "committing") return;
    if (t !== tab()) { discard(); setMessage(null); }
    setTab(t);
  };

  async function read(files: SourceFile[], target: DropTarget) {
    const mine = ++generation;
    commit = null;
    setJournals(null);
    setSkipped([]);
    setEvents(null);
    setPhase({ kind: "reading" });
    try {
      let preview: Preview;
      if (target.tab === "notes") {
        preview = await readNotes(target.source, files, extractTags(), recreateFolders());
      } else {
        if (files.length !== 1) throw new Error(target.tab === "tasks" ? "Choose a CSV file." : "Choose an iCal file.");
        if (files[0].size > MAX_SINGLE_FILE) throw new Error(TOO_LARGE);
        const text = await files[0].text();
        const r = await import("./readers/read");
        preview = target.tab === "tasks" ? tasksPreview(r.importTasksCSV(text)) : calendarPreview(r.importCalendarICS(text));
      }
      if (mine !== generation || closed) return;
      setPhase({ kind: "preview", preview });
    } catch (e) {
      if (mine !== generation || closed) return;
      setPhase({ kind: "choose" });
      setMessage({ text: errorText(e), error: true });
    }
  }

  const takeFiles = (list: FileList | null) => {
    const files = [...(list ?? [])].map((f) => fromDomFile(f));
    if (!files.length) return;
    setMessage(null);
    const t = tab();
    if (t === "tasks" || t === "calendar") {
      if (files.length !== 1) { setMessage({ text: "Choose one CSV or calendar file at a time.", error: true }); return; }
      const want = t === "tasks" ? /\.csv$/i : /\.(ics|ical)$/i;
      if (!want.test(files[0].name)) { setMessage({ text: t === "tasks" ? "Choose a CSV file." : "Choose an iCal file.", error: true }); return; }
      void read(files, t === "tasks" ? { tab: "tasks", source: "csv" } : { tab: "calendar", source: "ics" });
      return;
    }
    void read(files, { tab: "notes", source: source() });
  };

  const acceptDrop = (drop: DropHandOff) => {
    if (busy()) { setMessage({ text: BUSY_DROP, error: true }); return; }
    const c = classifyDrop(droppedShape(drop));
    if (!c.ok) { setMessage({ text: c.message, error: true }); return; }
    discard();
    setTab(c.target.tab);
    if (c.target.tab === "notes") setSource(c.target.source);
    setMessage({ text: c.message, error: false });
    void read(drop.files, c.target);
  };

  async function start() {
    const p = phase();
    if (p.kind !== "preview" && p.kind !== "failed") return;
    if (running) { setMessage({ text: ALREADY_RUNNING, error: true }); return; }
    running = true;
    setImportBusy(LEAVE_HELD, (m) => setMessage({ text: m, error: true }));
    const mine = generation;
    commit ??= newCommitState();
    setPhase({ kind: "committing", preview: p.preview, done: commit.next });
    try {
      const state = await runCommit(p.preview, importTargets(props.runtime.services), commit,
        (done) => { if (mine === generation) setPhase({ kind: "committing", preview: p.preview, done }); },
        () => mine === generation && !closed);
      if (mine !== generation || closed) return;
      setJournals({ ...state.journals, skipped: [...state.journals.skipped] });
      if (p.preview.kind === "calendar") setEvents({ ...state.events, skipped: [...state.events.skipped] });
      if (state.failure) setPhase({ kind: "failed", preview: p.preview, done: state.next, message: state.failure.message });
      else setPhase({ kind: "complete", preview: p.preview, done: state.next });
    } finally {
      running = false;
      setImportBusy(null);
    }
  }

  const skippable = () => {
    const p = phase();
    return p.kind === "failed" && !!commit && canSkipFailed(p.preview, commit);
  };
  const skip = () => {
    const p = phase();
    if (p.kind !== "failed" || !commit || !skippable()) return;
    skipFailed(p.preview, commit);
    setSkipped([...commit.skippedItems]);
    void start();
  };

  const stop = () => {
    const p = phase();
    if (p.kind === "failed") setPhase({ kind: "complete", preview: p.preview, done: p.done });
  };

  onMount(() => {
    const waiting = takeDrop();
    if (waiting) acceptDrop(waiting);
    const off = onDrop(() => { const d = takeDrop(); if (d) acceptDrop(d); });
    onCleanup(off);
  });
  onCleanup(() => { closed = true; generation++; });

  const current = () => NOTE_SOURCES.find((s) => s.id === source())!;
  const accepts = () => (tab() === "tasks" ? ".csv" : tab() === "calendar" ? ".ics,.ical" : current().accepts || undefined);

  return (
    <section class="transfer" aria-labelledby="import-title">
      <h1 id="import-title">Import</h1>
      <div class="transfer-tabs" role="tablist" aria-label="What to import">
        <For each={TABS}>
          {(t) => (
            <button type="button" role="tab" id={`import-tab-${t.id}`} aria-selected={tab() === t.id} data-tab={t.id}
              disabled={phase().kind === "committing" && tab() !== t.id} onClick={() => switchTab(t.id)}>
              {t.label}
            </button>
          )}
        </For>
      </div>
      <Show when={message()}>
        {(m) => <p class={m().error ? "transfer-error" : "transfer-note"} role={m().error ? "alert" : "status"} data-import-message>{m().text}</p>}
      </Show>
      <div role="tabpanel" aria-labelledby={`import-tab-${tab()}`}>
        <Show when={tab() === "backup"} fallback={
          <Switch>
            <Match when={phase().kind === "choose"}>
              <Show when={tab() === "notes"}>
                <fieldset class="transfer-sources">
                  <legend>Source</legend>
                  <For each={NOTE_SOURCES}>
                    {(s) => (
                      <label class="transfer-source" data-source={s.id}>
                        <input type="radio" name="note-source" value={s.id} checked={source() === s.id} onChange={() => setSource(s.id)} />
                        <span><strong>{s.name}</strong><small>{s.description}</small></span>
                      </label>
                    )}
                  </For>
                </fieldset>
                <div class="transfer-options">
                  <label><input type="checkbox" checked={extractTags()} onChange={(e) => setExtractTags(e.currentTarget.checked)} /> Extract #tags from content</label>
                  <label><input type="checkbox" checked={recreateFolders()} onChange={(e) => setRecreateFolders(e.currentTarget.checked)} /> Recreate folder structure</label>
                </div>
              </Show>
              <div class="transfer-actions">
                <input ref={picker} type="file" class="visually-hidden" multiple={tab() === "notes"} accept={accepts()} data-import-files
                  onChange={(e) => { takeFiles(e.currentTarget.files); e.currentTarget.value = ""; }} />
                <input ref={folderPicker} type="file" class="visually-hidden" data-import-folder
                  {...({ webkitdirectory: true } as Record<string, unknown>)}
                  onChange={(e) => {
                    const files = [...(e.currentTarget.files ?? [])].map((f) => fromDomFile(f));
                    e.currentTarget.value = "";
                    if (!files.length) return;
                    setMessage(null);
                    void read(files, { tab: "notes", source: source() });
                  }} />
                <Show when={tab() !== "notes" || !current().folder}>
                  <button type="button" class="primary" onClick={() => picker.click()}>
                    {tab() === "tasks" ? "Choose CSV file" : tab() === "calendar" ? "Choose iCal file" : "Choose files"}
                  </button>
                </Show>
                <Show when={tab() === "notes" && current().folder}>
                  <button type="button" class="primary" onClick={() => folderPicker.click()}>Choose folder</button>
                </Show>
                {/* The desktop window takes no files dragged in from other programs. */}
                <Show when={!isNativeDesktop()}>
                  <span class="transfer-hint">or drop files anywhere in Ferngrove</span>
                </Show>
              </div>
            </Match>
            <Match when={phase().kind === "reading"}>
              <p role="status" class="transfer-note">Reading files…</p>
            </Match>
            <Match when={phase().kind !== "choose" && phase().kind !== "reading"}>
              <PreviewPanel phase={phase() as Exclude<Phase, { kind: "choose" | "reading" }>} journals={journals()} events={events()}
                skipped={skipped()} canSkip={skippable()}
                onStart={() => void start()} onSkip={skip} onStop={stop} onCancel={() => { discard(); setMessage(null); }}
                onMore={() => { discard(); setMessage(null); }} />
            </Match>
          </Switch>
        }>
          <RestorePanel runtime={props.runtime} />
        </Show>
      </div>
    </section>
  );
}

function PreviewPanel(props: {
  phase: Exclude<Phase, { kind: "choose" | "reading" }>;
  journals: CommitState["journals"] | null;
  events: CommitState["events"] | null;
  skipped: CommitState["skippedItems"];
  canSkip: boolean;
  onStart(): void; onSkip(): void; onStop(): void; onCancel(): void; onMore(): void;
}) {
  const preview = () => props.phase.preview;
  const total = () => preview().items.length;
  const noun = () => (preview().kind === "notes" ? "notes" : preview().kind === "tasks" ? "tasks" : "events");
  const done = () => ("done" in props.phase ? props.phase.done : 0);
  return (
    <div class="transfer-preview" data-preview={preview().kind}>
      <Switch>
        <Match when={props.phase.kind === "preview"}>
          <h2>Review import</h2>
          <p data-preview-count>{total()} {noun()} ready to import{preview().skipped ? `, ${preview().skipped} skipped` : ""}.</p>
        </Match>
        <Match when={props.phase.kind === "committing"}>
          <h2>Importing…</h2>
          <p role="status" data-progress>{done()} of {total()} imported</p>
          <progress max={total()} value={done()} aria-label="Import progress" />
        </Match>
        <Match when={props.phase.kind === "failed"}>
          <h2>Import stopped</h2>
          <p role="alert" class="transfer-error" data-import-failure>{(props.phase as { message: string }).message}</p>
          <p data-progress>{done()} of {total()} imported</p>
        </Match>
        <Match when={props.phase.kind === "complete"}>
          <h2>Import Complete</h2>
          <p role="status" data-import-complete>{done()} of {total()} {noun()} imported.</p>
        </Match>
      </Switch>
      <Show when={preview().report}>
        {(r) => (
          <ul class="transfer-report">
            <li>{r().pages} pages, {r().journals} journals, {r().assets} assets</li>
            <Show when={skippedByReason(r()).length}><li>Skipped: {skippedByReason(r()).join(", ")}</li></Show>
            <Show when={r().unresolvedRefs}><li>{r().unresolvedRefs} block references point to blocks that are not in the graph.</li></Show>
          </ul>
        )}
      </Show>
      <Show when={props.journals && (props.journals.created || props.journals.merged || props.journals.skipped.length)}>
        <p data-journals>Journals: {props.journals!.created} new daily notes, {props.journals!.merged} added to existing days.</p>
        <For each={props.journals!.skipped}>{(s) => <p class="transfer-warning">Journal {s.day} was not imported: {s.reason}.</p>}</For>
      </Show>
      <Show when={props.events}>
        {(ev) => (
          <>
            <p data-events-result>Events: {ev().created} new, {ev().updated} updated, {ev().unchanged} already in the calendar.</p>
            <For each={ev().skipped}>{(k) => <p class="transfer-warning">“{k.title || k.uid || "An event"}” was not imported: {k.reason}.</p>}</For>
          </>
        )}
      </Show>
      <For each={props.skipped}>{(k) => <p class="transfer-warning" data-skipped-item>“{k.title || "An item"}” was not imported: {k.reason}</p>}</For>
      <Show when={preview().warnings.length}>
        <ul class="transfer-warnings" aria-label="Warnings">
          <For each={preview().warnings}>{(w) => <li class="transfer-warning">{w}</li>}</For>
        </ul>
      </Show>
      <div class="transfer-actions">
        <Switch>
          <Match when={props.phase.kind === "preview"}>
            <button type="button" class="primary" disabled={!total()} onClick={props.onStart}>Import {total()} {noun()}</button>
            <button type="button" onClick={props.onCancel}>Cancel</button>
          </Match>
          <Match when={props.phase.kind === "failed"}>
            <button type="button" class="primary" onClick={props.onStart}>Retry remaining items</button>
            <Show when={props.canSkip}><button type="button" onClick={props.onSkip}>Skip this item</button></Show>
            <button type="button" onClick={props.onStop}>Stop remaining import</button>
          </Match>
          <Match when={props.phase.kind === "complete"}>
            <button type="button" class="primary" onClick={props.onMore}>Import More</button>
          </Match>
        </Switch>
      </div>
      <ol class="transfer-items" aria-label="Items to import">
        <For each={preview().items.slice(0, 200)}>
          {(item, i) => (
            <li data-item={item.title} classList={{ done: i() < done() }}>
              <span class="transfer-item-title">{item.title}</span>
              <Show when={item.kind === "note" && item.daily}><span class="transfer-chip">daily {(item as { daily?: string }).daily}</span></Show>
              <Show when={item.folders.length}><span class="transfer-chip">{item.folders.join(" / ")}</span></Show>
              <For each={item.tagNames}>{(t) => <span class="transfer-chip tag">#{t}</span>}</For>
            </li>
          )}
        </For>
      </ol>
      <Show when={preview().items.length > 200}><p class="transfer-hint">and {preview().items.length - 200} more</p></Show>
    </div>
  );
}
