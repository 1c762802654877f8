// The export screen ("/export"): notes, tasks, the calendar and backups,
// each written as one file through the platform's file export.
import { For, Match, Show, Switch, createSignal, onCleanup, onMount } from "solid-js";
import type { RouteViewProps } from "../../core/router/routes";
import { useOptionalWorkspace } from "../../core/workspace/context";
import type { WorkspaceRuntime } from "../../core/workspace/services";
import type { Rec } from "../../core/model/records";
import { saveFile, type SaveResult } from "../../platform/files";
import { NotAvailable } from "../../ui/NotAvailable";
import { browserConverters, exportNotes, exportTasksCsv, localDay, type ExportFile, type NoteFormat } from "./exports";
import { exportCalendarIcs } from "./icsExport";
import { archiveMessage } from "./messages";
import { PROFILE } from "./targets";
import "./transfer.css";

type Tab = "notes" | "tasks" | "calendar" | "backup";
const TABS: { id: Tab; label: string }[] = [
  { id: "notes", label: "Notes" }, { id: "tasks", label: "Tasks" }, { id: "calendar", label: "Calendar" }, { id: "backup", label: "Backup" },
];
const FORMATS: { id: NoteFormat; label: string }[] = [
  { id: "markdown", label: "Markdown" }, { id: "html", label: "HTML" }, { id: "plaintext", label: "Text" },
];
export const NOTE_GONE = "A selected note is no longer available. Refresh the list and try again.";
const EXPORTABLE = new Set(["markdown", "richtext"]);

export default function ExportView(props: RouteViewProps) {
  const runtime = useOptionalWorkspace();
  if (!runtime) return <NotAvailable name={props.name} view={props.view} path={location.pathname} />;
  return <ExportScreen runtime={runtime} />;
}

type Run = { kind: "idle" } | { kind: "running" } | { kind: "saved"; result: SaveResult; name: string } | { kind: "failed"; text: string };

function ExportScreen(props: { runtime: WorkspaceRuntime }) {
  const s = props.runtime.services;
  const [tab, setTab] = createSignal<Tab>("notes");
  const [format, setFormat] = createSignal<NoteFormat>("markdown");
  const [notes, setNotes] = createSignal<Rec[] | null>(null);
  const [selected, setSelected] = createSignal<Set<string>>(new Set());
  const [listError, setListError] = createSignal<string | null>(null);
  const [includeCompleted, setIncludeCompleted] = createSignal(true);
  const [passphrase, setPassphrase] = createSignal("");
  const [run, setRun] = createSignal<Run>({ kind: "idle" });
  let generation = 0;
  let closed = false;

  async function loadNotes() {
    setListError(null);
    try {
      const all = (await s.files.list({})).filter((f) => EXPORTABLE.has(String(f.format)) && !f.trashedAt && !f.deletedAt);
      all.sort((a, b) => String(b.updatedAt ?? "").localeCompare(String(a.updatedAt ?? "")));
      if (closed) return;
      setNotes(all);
      setSelected(new Set(all.map((n) => String(n.id))));
    } catch (e) {
      if (!closed) setListError(e instanceof Error ? e.message : String(e));
    }
  }
  onMount(() => void loadNotes());
  onCleanup(() => { closed = true; generation++; });

  const abandon = () => { generation++; setRun({ kind: "idle" }); };
  const switchTab = (t: Tab) => { if (t !== tab()) abandon(); setTab(t); };

  async function build(): Promise<ExportFile | { bytes: Uint8Array; name: string; type: string }> {
    const t = tab();
    if (t === "notes") {
      const ids = [...selected()];
      if (!ids.length) throw new Error("Select at least one note to export.");
      const chosen: { title: string; content: string }[] = [];
      for (const id of (notes() ?? []).map((n) => String(n.id)).filter((id) => ids.includes(id))) {
        const opened = await s.files.open(id).catch(() => null);
        const f = opened?.file;
        if (!f || f.trashedAt || !EXPORTABLE.has(String(f.format))) throw new Error(NOTE_GONE);
        chosen.push({ title: f.title || "Untitled", content: f.content ?? "" });
      }
      return exportNotes(chosen, format(), browserConverters);
    }
    if (t === "tasks") {
      const [tasks, tags] = await Promise.all([s.tasks.list({ profileId: PROFILE }), s.tags.list({ profileId: PROFILE })]);
      return exportTasksCsv(tasks, tags, { includeCompleted: includeCompleted() });
    }
    if (t === "calendar") {
      const [events, tags] = await Promise.all([s.planning.events.list({ profileId: PROFILE }), s.tags.list({ profileId: PROFILE })]);
      return exportCalendarIcs(events, tags, { now: new Date() });
    }
    const backup = await s.backup.create({ passphrase: passphrase() || null });
    return { bytes: backup.bytes, name: `ferngrove-backup-${localDay(new Date())}.fgbackup`, type: "application/octet-stream" };
  }

  async function start() {
    if (run().kind === "running") return;
    const mine = ++generation;
    setRun({ kind: "running" });
    try {
      const file = await build();
      if (mine !== generation || closed) return;
      const data = "text" in file
        ? new Blob([file.text], { type: `${file.type};charset=utf-8` })
        : { bytes: file.bytes as Uint8Array<ArrayBuffer>, mimeType: file.type };
      const result = await saveFile(data, file.name);
      if (mine === generation && !closed) setRun({ kind: "saved", result, name: file.name });
    } catch (e) {
      if (mine === generation && !closed) setRun({ kind: "failed", text: tab() === "backup" ? archiveMessage(e).text : e instanceof Error ? e.message : String(e) });
    }
  }

  const toggle = (id: string, on: boolean) => {
    const next = new Set(selected());
    if (on) next.add(id); else next.delete(id);
    setSelected(next);
  };

  return (
    <section class="transfer" aria-labelledby="export-title">
      <h1 id="export-title">Export</h1>
      <div class="transfer-tabs" role="tablist" aria-label="What to export">
        <For each={TABS}>
          {(t) => (
            <button type="button" role="tab" id={`export-tab-${t.id}`} aria-selected={tab() === t.id} data-tab={t.id} onClick={() => switchTab(t.id)}>
              {t.label}
            </button>
          )}
        </For>
      </div>
      <div role="tabpanel" aria-labelledby={`export-tab-${tab()}`}>
        <Switch>
          <Match when={tab() === "notes"}>
            <fieldset class="transfer-formats">
              <legend>Format</legend>
              <For each={FORMATS}>
                {(f) => (
                  <label><input type="radio" name="note-format" value={f.id} checked={format() === f.id}
                    onChange={() => { abandon(); setFormat(f.id); }} /> {f.label}</label>
                )}
              </For>
            </fieldset>
            <Show when={listError()}>{(e) => <p role="alert" class="transfer-error">{e()}</p>}</Show>
            <Show when={notes()} fallback={<Show when={!listError()}><p role="status" class="transfer-note">Loading notes…</p></Show>}>
              {(list) => (
                <Show when={list().length} fallback={<p class="transfer-note" data-export-empty>There are no notes to export yet.</p>}>
                  <div class="transfer-actions">
                    <button type="button" onClick={() => setSelected(new Set(list().map((n) => String(n.id))))}>Select all</button>
                    <button type="button" onClick={() => setSelected(new Set<string>())}>Select none</button>
                    <span class="transfer-hint">{selected().size} of {list().length} selected</span>
                  </div>
                  <ul class="transfer-items" aria-label="Notes to export">
                    <For each={list()}>
                      {(n) => (
                        <li>
                          <label><input type="checkbox" data-export-note={String(n.title ?? "")} checked={selected().has(String(n.id))}
                            onChange={(e) => toggle(String(n.id), e.currentTarget.checked)} /> {String(n.title || "Untitled")}</label>
                        </li>
                      )}
                    </For>
                  </ul>
                </Show>
              )}
            </Show>
          </Match>
          <Match when={tab() === "tasks"}>
            <label class="transfer-options"><input type="checkbox" checked={includeCompleted()} onChange={(e) => setIncludeCompleted(e.currentTarget.checked)} /> Include completed tasks</label>
            <p class="transfer-hint">Tasks that are not in the trash, as a CSV file.</p>
          </Match>
          <Match when={tab() === "calendar"}>
            <p class="transfer-hint">Events that are not in the trash, as one iCalendar (.ics) file.</p>
          </Match>
          <Match when={tab() === "backup"}>
            <p class="transfer-hint">A backup holds your notes and their content, the images kept with them, tasks, events, folders, tags and links, in one file you can restore later.</p>
            <label class="transfer-field">
              Passphrase (optional; needed to restore)
              <input type="password" name="backup-passphrase" autocomplete="new-password" value={passphrase()} onInput={(e) => setPassphrase(e.currentTarget.value)} />
            </label>
          </Match>
        </Switch>
        <div class="transfer-actions">
          <button type="button" class="primary" data-export-start disabled={run().kind === "running"} onClick={() => void start()}>
            {run().kind === "running" ? "Exporting…" : tab() === "backup" ? "Create backup" : "Export"}
          </button>
        </div>
        <Switch>
          <Match when={run().kind === "saved"}>
            {(() => {
              const r = run() as Extract<Run, { kind: "saved" }>;
              return (
                <p role="status" class="transfer-note" data-export-saved={r.result.delivered === "file" ? r.result.path : r.name}>
                  {r.result.delivered === "file" ? `Saved to ${r.result.path}` : `Downloaded ${r.name}`}
                </p>
              );
            })()}
          </Match>
          <Match when={run().kind === "failed"}>
            <div role="alert" class="transfer-error" data-export-failed>
              <p>{(run() as { text: string }).text}</p>
              <button type="button" onClick={() => void start()}>Retry export</button>
            </div>
          </Match>
        </Switch>
      </div>
    </section>
  );
}
