// The day's page: "Start your day" with the daily templates when there is
// none, else the page in an editor that saves as the note editor does.
import { For, Match, Show, Switch, createSignal, onCleanup, onMount } from "solid-js";
import { EditorState } from "@codemirror/state";
import { EditorView, keymap, placeholder } from "@codemirror/view";
import { defaultKeymap, history, historyKeymap } from "@codemirror/commands";
import { markdown } from "../../ui/editor/markdown";
import { longDate } from "../../core/planning/today";
import type { WorkspaceServices } from "../../core/workspace/services";
import { minimalChange } from "../../core/notes/merge";
import { PERSONAL_TAG, isTemplatesFolder } from "../../core/notes/systemIds";
import { JournalSession, type JournalState } from "./journalSession";
import { BUILTIN_TEMPLATES, PREFERRED_NOT_UNIQUE, fileTemplates, libraryTemplates, preferredTemplate, type DailyTemplate } from "./templates";
import type { TodayPlanning, TodayPreferences, TodayTasksPort } from "./ports";
import { promotableLine, taskLine } from "../../core/notes/taskLines";
import { dayStart } from "../../core/planning/today";
import { dueAt } from "../../core/tasks/tree";

export interface JournalProps {
  services: WorkspaceServices;
  planning: TodayPlanning | null;
  profileId: string;
  day: string;
  isToday: boolean;
  preferences: TodayPreferences | null;
  shown(): { profileId: string; day: string };
  tasks: TodayTasksPort | null;
  report(error: unknown): void;
}

export function JournalSection(props: JournalProps) {
  const files = props.services.files;
  const [state, setState] = createSignal<JournalState>({ kind: "loading" });
  const [notice, setNotice] = createSignal<string | null>(null);
  const [templates, setTemplates] = createSignal<DailyTemplate[]>([...BUILTIN_TEMPLATES]);
  const [saveState, setSaveState] = createSignal<"saved" | "pending">("saved");
  const [busy, setBusy] = createSignal(false);
  let view: EditorView | null = null;
  let host: HTMLDivElement | undefined;
  let autoCreated = false;

  const session = new JournalSession({
    files,
    profileId: props.profileId,
    day: props.day,
    now: () => new Date(),
    async personalTagId() {
      const tags = await props.services.tags.list({ profileId: props.profileId });
      return tags.some((t) => t.id === PERSONAL_TAG) ? PERSONAL_TAG : null;
    },
    logActivity: props.planning ? (type, data) => props.planning!.activities.log(type, data) : undefined,
    library: props.services.templateLibrary?.bind({ profileId: props.profileId }),
    shown: props.shown,
    changed: (s) => {
      setState(s);
      if (s.kind === "ready") queueMicrotask(() => mountEditor(s.opened.file.content));
    },
    notice: setNotice,
    idle: () => setSaveState("saved"),
    text: () => view?.state.doc.toString() ?? "",
    replaceText: (t) => {
      if (!view) return;
      const change = minimalChange(view.state.doc.toString(), t);
      if (change) view.dispatch({ changes: change });
    },
  });

  // A line of the page made a task linked from it, due at the day's start:
  // the link needs the saved page, so the draft is flushed first.
  async function promoteLine() {
    const createFromFile = props.tasks?.createFromFile;
    const s = state();
    if (!view || !createFromFile || s.kind !== "ready") return;
    const line = view.state.doc.lineAt(view.state.selection.main.head);
    const promoted = promotableLine(line.text);
    if (!promoted) return;
    const { text, indent, done } = promoted;
    try {
      await session.flush();
      const task = await createFromFile(s.opened.file.id, { title: text, completed: done, dueDate: dueAt(dayStart(props.day)), profileId: props.profileId });
      const now = view.state.doc.lineAt(Math.min(line.from, view.state.doc.length));
      if (now.text === line.text) view.dispatch({ changes: { from: now.from, to: now.to, insert: taskLine(text, String(task.id), done, indent) } });
    } catch (e) {
      props.report(e);
    }
  }

  function mountEditor(text: string) {
    if (!host) return;
    if (view) {
      if (view.state.doc.toString() !== text && !session.pending) view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } });
      return;
    }
    view = new EditorView({
      parent: host,
      state: EditorState.create({
        doc: text,
        extensions: [
          history(),
          markdown(),
          EditorView.lineWrapping,
          placeholder("Write about your day…"),
          EditorView.contentAttributes.of({ "aria-label": `Journal for ${longDate(props.day)}`, "aria-multiline": "true" }),
          keymap.of([{ key: "Mod-s", preventDefault: true, run: () => (void session.flush().catch(props.report), true) }, ...defaultKeymap, ...historyKeymap]),
          EditorView.updateListener.of((u) => {
            if (u.focusChanged && !u.view.hasFocus && refreshOnBlur) queueMicrotask(refresh);
            if (!u.docChanged) return;
            setSaveState("pending");
            session.edited();
          }),
        ],
      }),
    });
  }

  async function loadTemplates() {
    const listed = await files.list({ format: "markdown" });
    const candidates = listed.filter((f) => isTemplatesFolder(f.folderId as string | null));
    const bodies = new Map<string, string>();
    for (const f of candidates) {
      const opened = await files.open(String(f.id), { hydrate: false }).catch(() => null);
      if (opened) bodies.set(String(f.id), opened.file.content);
    }
    const own = fileTemplates(candidates, bodies);
    // The library's entries; a library that cannot be read leaves them out.
    const library = props.services.templateLibrary
      ? libraryTemplates(await props.services.templateLibrary.entries({ profileId: props.profileId }).catch(() => []), own) : [];
    setTemplates([...own, ...library, ...BUILTIN_TEMPLATES]);
    return bodies;
  }

  const bodies = {
    async read(id: string) {
      const fileId = id.startsWith("file:") ? id.slice(5) : null;
      if (!fileId) return null;
      const opened = await files.open(fileId).catch(() => null);
      return opened && !opened.file.trashedAt ? opened.file.content : null;
    },
  };

  async function create(template: DailyTemplate | null) {
    if (busy()) return;
    setBusy(true);
    try {
      await session.create(template, bodies);
    } catch (e) {
      props.report(e);
    } finally {
      setBusy(false);
    }
  }

  async function load() {
    try {
      await session.load();
    } catch (e) {
      if (!(e instanceof Error && e.message === "Today selection changed")) setState({ kind: "error", message: "Journal unavailable" });
    }
    await loadTemplates().catch(() => undefined);
    maybeAutoCreate();
  }

  // Once per visit: today, loaded and missing, preferences read and asking
  // for it.
  function maybeAutoCreate() {
    const prefs = props.preferences;
    if (autoCreated || !props.isToday || state().kind !== "missing" || !prefs || !prefs.autoCreateDailyNote) return;
    autoCreated = true;
    const choice = preferredTemplate(templates(), prefs.dailyTemplateName);
    if (choice.kind === "ambiguous") { setNotice(PREFERRED_NOT_UNIQUE); return; }
    void create(choice.kind === "template" ? choice.template : null);
  }

  let refreshOnBlur = false;
  function refresh() {
    if (session.pending || view?.hasFocus) { refreshOnBlur = true; return; }
    refreshOnBlur = false;
    void session.load().catch(() => undefined);
  }

  onMount(() => {
    void load();
    const off = props.services.changes.subscribe((names) => {
      // Files changed (here, in another tab or by sync): read the page again
      // unless this editor holds a draft or has focus (its saver merges on
      // the next save; a blur reads it then).
      if (names.has("files")) refresh();
    });
    onCleanup(off);
  });
  onCleanup(() => {
    void session.close().catch(() => undefined);
    view?.destroy();
  });

  const title = () => (props.isToday ? "Create a journal entry" : `No journal entry for ${longDate(props.day)}.`);

  return (
    <section class="today-card today-journal" aria-labelledby="today-journal-heading" data-journal-state={state().kind}>
      <header class="today-card-head">
        <h2 id="today-journal-heading">Journal</h2>
        <Show when={state().kind === "ready"}>
          <span class="today-muted" data-save-state={saveState()}>{saveState() === "saved" ? "Saved" : "Saving…"}</span>
          <Show when={props.tasks?.createFromFile}>
            <button type="button" class="today-link-button" onMouseDown={(e) => e.preventDefault()} onClick={() => void promoteLine()}
              title="Make the line at the cursor a task due this day">Make task</button>
          </Show>
        </Show>
      </header>
      <Show when={notice()}>{(n) => <p class="today-notice" role="status">{n()}</p>}</Show>
      <Switch>
        <Match when={state().kind === "loading"}><p class="today-muted">Loading the journal…</p></Match>
        <Match when={state().kind === "error"}>
          <div class="today-error" role="alert">
            <p>{(state() as { message: string }).message}</p>
            <button type="button" onClick={() => { setState({ kind: "loading" }); void load(); }}>Retry</button>
          </div>
        </Match>
        <Match when={state().kind === "missing"}>
          <div class="today-start">
            <h3>Start your day</h3>
            <p>{title()}</p>
            <Show when={props.isToday}><p class="today-muted">Choose a template to begin writing.</p></Show>
            <ul class="today-templates" aria-label="Daily templates">
              <li>
                <button type="button" disabled={busy()} onClick={() => void create(null)} data-template="blank">
                  <strong>Blank page</strong><span>Start with nothing but the date</span>
                </button>
              </li>
              <For each={templates()}>
                {(t) => (
                  <li>
                    <button type="button" disabled={busy()} onClick={() => void create(t)} data-template={t.id}>
                      <strong>{t.title}</strong><span>{t.description}</span>
                    </button>
                  </li>
                )}
              </For>
            </ul>
          </div>
        </Match>
      </Switch>
      <div class="today-editor" ref={host} hidden={state().kind !== "ready"} />
    </section>
  );
}
