// The Script screen ("/streams/:id"): the TypeScript source in its editor,
// Run and Preview in the script worker, the review of the changes a run
// described with Apply all or selected, the log, decision rounds, Format,
// the guide, and the save queue that keeps a draft it could not save.
import { For, Show, createMemo, createSignal, onCleanup, onMount } from "solid-js";
import type { EditorView } from "@codemirror/view";
import type { StreamRun } from "@ferngrove/stream-wasm/module";
import type { RouteViewProps } from "../../core/router/routes";
import { navigate } from "../../core/router/location";
import { useOptionalWorkspace, type WorkspaceRuntime } from "../../core/workspace/context";
import type { OpenedFile } from "../../core/model/records";
import { DocumentSaver, type DocumentNotice } from "../../core/workspace/documentSaver";
import { saverHandOver } from "../../core/workspace/documentSession";
import { BARRIER_FAILED } from "../../core/workspace/barrier";
import { mergeNoteText } from "../../core/notes/merge";
import { mergeWasm } from "../../core/engines/merge";
import { writePending } from "../../platform/bridge/closing";
import { ScriptWorker, runScript } from "../../core/scripts/runner";
import { LanguageService } from "../../core/scripts/language";
import { serviceDecisions } from "../../core/scripts/decide";
import { apiFetch } from "../../core/api/client";
import {
  SOURCE_CHANGED, STALE, UNKNOWN_SCRIPT_ERROR, applyLabel, changeLabel, errorPosition, outcomeText, previewText, sourceHash,
} from "../../core/scripts/review";
import { applyChanges, reasonOf } from "../../core/data/scripts/apply";
import { readSnapshot } from "../../core/data/scripts/snapshot";
import { createScriptEditor, markErrorLine } from "./editor";
import { Guide } from "./Guide";
import { GUIDE_DISMISSED_KEY } from "./keys";
import { TEXT, recoveredTitle, saveFailedText } from "./texts";
import "./scripts.css";


export default function ScriptView(props: RouteViewProps) {
  const runtime = useOptionalWorkspace();
  if (!runtime) return <section class="script-screen"><h1 class="script-title">Script</h1><p class="script-state" role="alert">{TEXT.noAuthority}</p></section>;
  return <ScriptScreen runtime={runtime} id={props.params.id} />;
}

type Status = "loading" | "ready" | "not-script" | "unavailable" | "trashed" | "no-profile";
type Mode = "run" | "preview";
interface Review {
  runNo: number;
  mode: Mode;
  source: string;
  hash: string;
  profileId: string;
  run: StreamRun;
  selected: boolean[];
  consumed: boolean;
  outcome: string | null;
}

const reasonText = (n: DocumentNotice): string => {
  if (n.kind === "gave-up") return "it keeps changing on another device";
  if (n.kind === "gone") return "the script is no longer available";
  if (n.kind === "unreadable") return "its stored content could not be read";
  return reasonOf(n.error).replace(/\.$/, "");
};

function ScriptScreen(props: { runtime: WorkspaceRuntime; id: string }) {
  const s = props.runtime.services;
  const [status, setStatus] = createSignal<Status>("loading");
  const [title, setTitle] = createSignal("");
  const [source, setSource] = createSignal("");
  const [saveState, setSaveState] = createSignal<"saved" | "pending" | "saving" | "failed">("saved");
  const [saveProblem, setSaveProblem] = createSignal<string | null>(null);
  const [recovered, setRecovered] = createSignal<{ id: string } | null>(null);
  const [notice, setNotice] = createSignal<string | null>(null);
  const [running, setRunning] = createSignal<Mode | null>(null);
  const [review, setReview] = createSignal<Review | null>(null);
  const [applyError, setApplyError] = createSignal<string | null>(null);
  const [applying, setApplying] = createSignal(false);
  const [formatting, setFormatting] = createSignal(false);
  const [runNo, setRunNo] = createSignal(0);
  const [guide, setGuide] = createSignal(localStorage.getItem(GUIDE_DISMISSED_KEY) !== "1");
  // What the screen says while the assistant changes or runs this Script.
  const [handing, setHanding] = createSignal<string | null>(null);
  let view: EditorView | undefined;
  let host: HTMLDivElement | undefined;
  let saver: DocumentSaver<string> | null = null;
  let detach: (() => void) | null = null;
  let profileId = "human";
  let closed = false;
  const worker = new ScriptWorker();
  const language = new LanguageService();

  const current = () => view?.state.doc.toString() ?? source();
  const stale = createMemo(() => {
    const r = review();
    return !!r && (r.source !== source() || r.runNo !== runNo() || r.profileId !== profileId);
  });

  async function open() {
    try {
      await writePending();
      const file = await s.files.open(props.id);
      if (closed) return;
      if (!file) return setStatus("unavailable");
      if (file.file.format !== "stream") return setStatus("not-script");
      setTitle(file.file.title || "Untitled Script");
      if (file.file.trashedAt) return setStatus("trashed");
      if (typeof file.file.profileId !== "string" || !file.file.profileId) return setStatus("no-profile");
      profileId = file.file.profileId;
      setSource(file.file.content);
      mountSaver(file);
      setStatus("ready");
      queueMicrotask(mountEditor);
      void mergeWasm().whenReady();
    } catch {
      if (!closed) setStatus("unavailable");
    }
  }

  function mountSaver(file: OpenedFile) {
    saver?.close();
    detach?.();
    saver = new DocumentSaver<string>({
      files: s.files,
      parse: (content) => content,
      serialize: (text) => text,
      current,
      reconcile: (base, local, remote) => mergeNoteText(local, base, remote, mergeWasm().get()).text,
      adopt: (text) => replaceText(text),
      saved: () => {
        setSaveProblem(null);
        if (handing() === BARRIER_FAILED) setHanding(null);
        setSaveState(saver?.pending ? "pending" : "saved");
      },
      idle: () => { if (!saveProblem()) setSaveState("saved"); },
      beforeSave: (opened, firstSave) => s.history.beforeSave(opened, firstSave),
      notice: (n) => {
        setSaveState("failed");
        setSaveProblem(saveFailedText(reasonText(n)));
      },
    }, file);
    const offSaver = saver.attach();
    const offBarrier = barrier.attach(window);
    detach = () => { offSaver(); offBarrier(); };
  }

  // The assistant writes or runs this Script: what waits is saved first and
  // held while it acts; after, the stored source is read back, and what was
  // typed meanwhile is saved over it through the saver's merge.
  const barrier = saverHandOver<string>({
    id: props.id, files: s.files, saver: () => saver,
    active: () => !closed && status() === "ready" && !!saver,
    lock: (text) => setHanding(text),
    flush: async () => { await saver?.flush(); },
    parse: (content) => content,
    adopt: (text) => replaceText(text),
    gone: () => { throw new Error(TEXT.unavailable); },
    unreadable: () => {},
  });

  function mountEditor() {
    if (!host || view) return;
    view = createScriptEditor(host, source(), {
      changed: () => {
        setSource(view!.state.doc.toString());
        markErrorLine(view!, null);
        setSaveState("pending");
        saver?.edited();
      },
      run: () => void start("run"),
      saveNow: () => void saver?.flush(),
    }, false);
  }

  function replaceText(text: string, cursor?: number) {
    if (!view) return setSource(text);
    if (view.state.doc.toString() !== text)
      view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text }, ...(cursor !== undefined ? { selection: { anchor: cursor } } : {}) });
    setSource(text);
  }

  async function start(mode: Mode) {
    if (running() || status() !== "ready") return;
    const no = runNo() + 1;
    setRunNo(no);
    const text = current();
    const acting = profileId;
    setRunning(mode);
    setApplyError(null);
    if (view) markErrorLine(view, null);
    try {
      await saver?.flush();
      const [input, hash] = await Promise.all([readSnapshot(s, acting), sourceHash(text)]);
      // A workspace kept only on this device has no account the service
      // could answer for.
      const provider = serviceDecisions(apiFetch, () => (props.runtime.sync.status() as { state?: string }).state !== "local");
      const run = await runScript(worker, text, input, provider);
      if (closed || runNo() !== no) return;
      const r: Review = { runNo: no, mode, source: text, hash, profileId: acting, run, selected: run.mutations.map(() => true), consumed: false, outcome: null };
      if (run.ok && mode === "run" && run.mutations.length === 0) r.outcome = TEXT.nothingApplied;
      setReview(r);
      const at = run.error ? errorPosition(run.error) : null;
      if (at && view) markErrorLine(view, at);
    } catch (e) {
      if (!closed && runNo() === no)
        setReview({ runNo: no, mode, source: text, hash: "", profileId: acting, selected: [], consumed: false, outcome: null,
          run: { ok: false, mutations: [], logs: [], error: reasonOf(e), decisions: [] } });
    } finally {
      if (runNo() === no) setRunning(null);
    }
  }

  function stop() {
    worker.stop();
  }

  async function apply() {
    const r = review();
    if (!r || r.consumed || applying()) return;
    setApplyError(null);
    if (r.runNo !== runNo() || r.profileId !== profileId) return setApplyError(STALE);
    if ((await sourceHash(current())) !== r.hash) return setApplyError(SOURCE_CHANGED);
    const chosen = r.run.mutations.filter((_, i) => r.selected[i]);
    if (chosen.length === 0) return;
    setApplying(true);
    // Consumed before the first change is written: a second press, or a
    // failure half-way, never applies any of them twice.
    setReview({ ...r, consumed: true });
    try {
      const out = await applyChanges(s, chosen, { profileId: r.profileId, templates: {}, newId: () => crypto.randomUUID() });
      setReview({ ...r, consumed: true, outcome: outcomeText(out) });
    } finally {
      setApplying(false);
    }
  }

  function toggle(i: number) {
    const r = review();
    if (!r || r.consumed) return;
    setReview({ ...r, selected: r.selected.map((v, j) => (j === i ? !v : v)) });
  }

  async function format() {
    if (!view || formatting()) return;
    const before = current();
    setFormatting(true);
    setNotice(null);
    try {
      const out = await language.format(before, view.state.selection.main.head);
      if (closed) return;
      if (current() !== before) return setNotice(TEXT.formatChanged);
      if (out.text !== before) {
        replaceText(out.text, out.cursor);
      }
    } catch (e) {
      setNotice(reasonOf(e));
    } finally {
      setFormatting(false);
    }
  }

  async function saveCopy() {
    setNotice(null);
    try {
      const copy = await s.files.create({ title: recoveredTitle(title()), content: current(), format: "stream", profileId });
      setRecovered({ id: String(copy.id) });
      setSaveProblem(null);
      setNotice(TEXT.draftSaved);
    } catch {
      setNotice(TEXT.copyFailed);
    }
  }

  async function restore() {
    try {
      await s.files.restore(props.id);
      setStatus("loading");
      await open();
    } catch {
      setNotice(TEXT.restoreFailed);
    }
  }

  function dismissGuide() {
    localStorage.setItem(GUIDE_DISMISSED_KEY, "1");
    setGuide(false);
  }

  function goTo(at: { line: number; column: number }) {
    if (view) markErrorLine(view, at, true);
  }

  onMount(() => void open());
  onCleanup(() => {
    closed = true;
    worker.stop();
    language.dispose();
    detach?.();
    void saver?.close();
    view?.destroy();
  });

  const selectedCount = () => review()?.selected.filter(Boolean).length ?? 0;

  return (
    <section class="script-screen" data-script-id={props.id} data-status={status()} data-save-state={saveState()} data-running={running() ?? ""}>
      <Show when={status() !== "ready"}><h1 class="script-title">{title() || "Script"}</h1></Show>
      <Show when={status() === "loading"}><p class="script-state">Opening script…</p></Show>
      <Show when={status() === "unavailable"}><p class="script-state" role="alert">{TEXT.unavailable}</p></Show>
      <Show when={status() === "not-script"}><p class="script-state" role="alert">{TEXT.notScript}</p></Show>
      <Show when={status() === "no-profile"}><p class="script-state" role="alert">{TEXT.noProfile}</p></Show>
      <Show when={status() === "trashed"}>
        <div class="script-state" role="alert">
          <p>{TEXT.trashed}</p>
          <button type="button" onClick={() => void restore()}>Restore</button>
        </div>
      </Show>
      <Show when={status() === "ready"}>
        <header class="script-header">
          <h1 class="script-title">{title()}</h1>
          <span class="script-save" aria-live="polite">
            {saveState() === "saved" ? "Saved" : saveState() === "failed" ? "Not saved" : "Saving…"}
          </span>
          <div class="script-actions" role="toolbar" aria-label="Script">
            <Show when={!running()} fallback={<button type="button" class="script-stop" onClick={stop}>Stop</button>}>
              <button type="button" class="script-run" onClick={() => void start("run")} title="Run (Ctrl+Enter)" aria-keyshortcuts="Control+Enter Meta+Enter">Run</button>
              <button type="button" onClick={() => void start("preview")}>Preview</button>
            </Show>
            <button type="button" onClick={() => void format()} disabled={formatting()}>Format</button>
            <Show when={!guide()}>
              <button type="button" onClick={() => setGuide(true)}>Guide</button>
            </Show>
          </div>
        </header>
        <Show when={handing()}>{(text) => <p class="script-handover" role="status" data-hand-over>{text()}</p>}</Show>
        <Show when={saveProblem()}>
          {(text) => (
            <div class="script-notice" role="alert" data-save-problem>
              <p>{text()}</p>
              <button type="button" onClick={() => void saveCopy()}>Save draft as new script</button>
            </div>
          )}
        </Show>
        <Show when={notice()}>
          {(text) => (
            <div class="script-notice" role="status" data-notice>
              <p>{text()}</p>
              <Show when={recovered()}>
                {(copy) => <button type="button" onClick={() => navigate(`/streams/${encodeURIComponent(copy().id)}`)}>Open saved copy</button>}
              </Show>
            </div>
          )}
        </Show>
        <div class="script-body">
          <div class="script-editor" ref={host} />
          <Show when={guide()}><Guide onClose={dismissGuide} /></Show>
        </div>
        <Show when={running()}>
          <p class="script-running" role="status">{running() === "run" ? "Running…" : "Previewing…"}</p>
        </Show>
        <Show when={review()}>
          {(r) => <Result review={r()} stale={stale()} applyError={applyError()} applying={applying()} selectedCount={selectedCount()}
            onToggle={toggle} onApply={() => void apply()} onGoTo={goTo} />}
        </Show>
      </Show>
    </section>
  );
}

function Result(props: {
  review: Review; stale: boolean; applyError: string | null; applying: boolean; selectedCount: number;
  onToggle(i: number): void; onApply(): void; onGoTo(at: { line: number; column: number }): void;
}) {
  const run = () => props.review.run;
  const error = () => (run().error === undefined ? null : run().error || UNKNOWN_SCRIPT_ERROR);
  const at = () => (error() ? errorPosition(error()!) : null);
  const changes = () => run().mutations;
  const offered = () => props.review.mode === "run" && run().ok && changes().length > 0;
  return (
    <section class="script-result" aria-label="Result" data-mode={props.review.mode} data-consumed={props.review.consumed ? "true" : "false"} data-stale={props.stale ? "true" : "false"}>
      <Show when={props.stale}><p class="script-stale" role="status">{STALE}</p></Show>
      <Show when={error()}>
        {(text) => (
          <div class="script-error" role="alert">
            <pre>{text()}</pre>
            <Show when={at()}>{(p) => <button type="button" onClick={() => props.onGoTo(p())}>Go to line {p().line}</button>}</Show>
          </div>
        )}
      </Show>
      <Show when={run().ok && props.review.mode === "preview"}>
        <p class="script-preview"><strong>Preview</strong> {previewText(changes().length)}</p>
      </Show>
      <Show when={run().ok && changes().length > 0}>
        <ul class="script-changes" aria-label="Changes">
          <For each={changes()}>
            {(c, i) => (
              <li>
                <Show when={offered()} fallback={<span class="script-change">{changeLabel(c)}</span>}>
                  <label class="script-change">
                    <input type="checkbox" checked={props.review.selected[i()]} disabled={props.review.consumed} onChange={() => props.onToggle(i())} />
                    <span>{changeLabel(c)}</span>
                  </label>
                </Show>
              </li>
            )}
          </For>
        </ul>
      </Show>
      <Show when={offered() && !props.review.consumed}>
        <div class="script-apply">
          <button type="button" class="script-apply-button" disabled={props.selectedCount === 0 || props.applying} onClick={() => props.onApply()}>
            {applyLabel(props.selectedCount, changes().length)}
          </button>
        </div>
      </Show>
      <Show when={props.applyError}>{(text) => <p class="script-apply-error" role="alert">{text()}</p>}</Show>
      <Show when={props.review.outcome}>{(text) => <p class="script-outcome" role="status">{text()}</p>}</Show>
      <Show when={props.review.consumed && !props.review.outcome?.includes("Review is consumed")}><p class="script-consumed">{TEXT.consumed}</p></Show>
      <Show when={run().decisions.length > 0}>
        <details class="script-decisions">
          <summary>{run().decisions.length} {run().decisions.length === 1 ? "decision" : "decisions"} asked</summary>
          <ul>
            <For each={run().decisions}>
              {(d) => <li data-cached={d.cached ? "true" : "false"}>{d.questionIds.join(", ")} — {d.cached ? "cached answer" : "answered"} ({d.stateBytes} bytes of state)</li>}
            </For>
          </ul>
        </details>
      </Show>
      <Show when={run().logs.length > 0}>
        <ol class="script-logs" aria-label="Log">
          <For each={run().logs}>{(l) => <li data-level={l.level}><span class="script-log-level">{l.level}</span> {l.message}</li>}</For>
        </ol>
      </Show>
    </section>
  );
}
