// The dialog that creates a Project: a name, a purpose and how its code
// starts, with a preview of what will be made before anything is.
import { For, Show, createEffect, createSignal, onCleanup, onMount } from "solid-js";
import { PROJECTS_CHOOSE_FORGE, toProjectError, type ForgeCandidate, type ProjectsClient } from "../../core/projects/client";
import type { CredentialStore } from "../../core/credentials";
import type { ProjectRecord, ProjectRecords } from "../../core/store/projects";
import { NOT_LOADED, START_CHOICES, createProject, handOverReport, previewText, requestOf, type CreateForm, type StartChoice } from "./model";
import { previewer, type PreviewState } from "./preview";

export interface CreateDialogProps {
  client: ProjectsClient;
  credentials?: CredentialStore;
  projects?: ProjectRecords;
  onClose(): void;
  onCreated(record: ProjectRecord): void;
}

export default function CreateProjectDialog(props: CreateDialogProps) {
  const [form, setForm] = createSignal<CreateForm>({ name: "", purpose: "", start: "empty", cloneUrl: "", branch: "" });
  const [projectsDir, setProjectsDir] = createSignal<string | null>(null);
  const [preview, setPreview] = createSignal<PreviewState>({ kind: "none" });
  const [running, setRunning] = createSignal(false);
  const [failure, setFailure] = createSignal<string | null>(null);
  const [choice, setChoice] = createSignal<{ origin: string; candidates: ForgeCandidate[] } | null>(null);
  const preview$ = previewer((r) => props.client.plan(r), setPreview);
  let nameInput: HTMLInputElement | undefined;
  let closed = false;

  const loaded = () => !!props.credentials && !!props.projects;
  const update = (patch: Partial<CreateForm>) => setForm({ ...form(), ...patch });
  createEffect(() => { setChoice(null); preview$.change(requestOf(form())); });
  onCleanup(() => { closed = true; preview$.dispose(); });

  const onKey = (e: KeyboardEvent) => { if (e.key === "Escape") { e.preventDefault(); props.onClose(); } };
  onMount(() => {
    nameInput?.focus();
    window.addEventListener("keydown", onKey, true);
    props.client.root().then((r) => setProjectsDir(r.projectsDir), () => undefined);
  });
  onCleanup(() => window.removeEventListener("keydown", onKey, true));

  const canCreate = () => !running() && preview().kind === "ready" && loaded();

  async function create(forge: string | null) {
    const request = requestOf(form());
    if (!request || running()) return;
    setRunning(true);
    setFailure(null);
    setChoice(null);
    try {
      // Runs to the end even when the dialog closes meanwhile: the folder
      // is then recorded, or taken away again, all the same.
      const { record, report } = await createProject({ client: props.client, credentials: props.credentials, projects: props.projects }, request, forge);
      if (!closed) {
        handOverReport(record.id, report);
        props.onCreated(record);
      }
    } catch (e) {
      const err = toProjectError(e);
      if (err.code === PROJECTS_CHOOSE_FORGE && err.origin && err.candidates.length) setChoice({ origin: err.origin, candidates: err.candidates });
      else setFailure(err.message);
    } finally {
      setRunning(false);
    }
  }

  const submit = (e: Event) => { e.preventDefault(); if (canCreate()) void create(null); };

  return (
    <div class="workspace-overlay projects-backdrop" onClick={(e) => { if (e.target === e.currentTarget) props.onClose(); }}>
      <form class="projects-dialog" role="dialog" aria-modal="true" aria-labelledby="create-project-title" onSubmit={submit} data-create-project>
        <header>
          <h2 id="create-project-title">New Project</h2>
          <Show when={projectsDir()}><span class="projects-dir" data-projects-dir>{projectsDir()}</span></Show>
        </header>
        <label>Name
          <input ref={nameInput} name="name" autocomplete="off" value={form().name} onInput={(e) => update({ name: e.currentTarget.value })} />
        </label>
        <label>Purpose
          <textarea name="purpose" rows={2} value={form().purpose} onInput={(e) => update({ purpose: e.currentTarget.value })} />
        </label>
        <fieldset class="projects-start">
          <legend>Code</legend>
          <For each={START_CHOICES}>
            {(c) => (
              <label class="projects-choice">
                <input type="radio" name="start" value={c.id} checked={form().start === c.id}
                  onChange={() => update({ start: c.id as StartChoice })} />
                {c.label}
              </label>
            )}
          </For>
        </fieldset>
        <Show when={form().start === "clone"}>
          <label>Repository URL
            <input name="clone" type="url" autocomplete="off" spellcheck={false} placeholder="https://…" value={form().cloneUrl}
              onInput={(e) => update({ cloneUrl: e.currentTarget.value })} />
          </label>
        </Show>
        <Show when={form().start !== "none"}>
          <label>Branch
            <input name="branch" autocomplete="off" spellcheck={false} placeholder={form().start === "empty" ? "main" : "default"}
              value={form().branch} onInput={(e) => update({ branch: e.currentTarget.value })} />
          </label>
        </Show>
        <p class="projects-preview" aria-live="polite" data-preview={preview().kind}>
          {(() => {
            const p = preview();
            if (p.kind === "ready") return previewText(p.planned.plan);
            if (p.kind === "error") return p.message;
            return "";
          })()}
        </p>
        <Show when={!loaded()}><p class="projects-note" role="status">{NOT_LOADED}</p></Show>
        <Show when={choice()}>
          {(c) => (
            <div class="projects-forge" role="group" aria-label="Forge account" data-forge-choice>
              <p>{"More than one connected account can clone from " + c().origin + ". Clone with:"}</p>
              <div class="projects-actions">
                <For each={c().candidates}>
                  {(k) => <button type="button" disabled={running()} onClick={() => void create(k.id)}>{k.label}</button>}
                </For>
              </div>
            </div>
          )}
        </Show>
        <Show when={failure()}><p class="projects-error" role="alert" data-create-error>{failure()}</p></Show>
        <div class="projects-actions">
          <button type="button" onClick={() => props.onClose()}>Cancel</button>
          <button type="submit" class="primary" disabled={!canCreate()}>{running() ? "Creating…" : "Create"}</button>
        </div>
      </form>
    </div>
  );
}
