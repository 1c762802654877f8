// An audio File ("/audio/:id"): its sound with the player and waveform, the
// text beside it (transcript, lyrics or episode notes), recording for voice
// memos, and the mixer for mixes.
import { Show, createEffect, createSignal, lazy, on, onCleanup, onMount } from "solid-js";
import type { RouteViewProps } from "../../core/router/routes";
import { useOptionalWorkspace, type WorkspaceRuntime } from "../../core/workspace/context";
import type { OpenedFile } from "../../core/model/records";
import { KIND_LABELS, NOTES_HEADINGS, type AudioFile } from "../../core/data/listen";
import { NotAvailable } from "../../ui/NotAvailable";
import { confirmInApp } from "../../ui/ConfirmDialog";
import { speechEngines } from "../../platform/speech/engine";
import { recordingDecoder, transcribeRecording } from "../../platform/speech/recordings";
import { FilePlayer } from "./PlayerBar";
import { PLAYER_TEXT, timeText } from "./player";
import { SAVE_FAILED, startRecording, type ActiveRecording } from "./recorder";
import "./listen.css";

const Mixer = lazy(() => import("./Mixer"));
// How long a sound may wait to be sent before its line says sync is delayed.
export const UPLOAD_DELAYED_MS = 60_000;

export const AUDIO_TEXT = {
  empty: "Record a voice memo here, or choose an audio file.",
  choose: "Choose an audio file…",
  record: "Record",
  recordAgainTitle: "Record again?",
  recordAgain: "The existing recording will be replaced when you stop the new one. Your transcript stays until you overwrite it.",
  transcribing: "Transcribing…",
  saving: "Saving the recording…",
  waitingForSync: "Saved locally · Waiting for cloud sync",
  syncDelayed: "Saved locally · Cloud sync is delayed",
} as const;

export default function AudioView(props: RouteViewProps) {
  const runtime = useOptionalWorkspace();
  if (!runtime) return <NotAvailable name={props.name} view={props.view} path={location.pathname} />;
  return <Show when={props.params.id} keyed>{(id) => <AudioScreen runtime={runtime} id={id} />}</Show>;
}

type SaveState = "saved" | "saving" | "failed";

function AudioScreen(props: { runtime: WorkspaceRuntime; id: string }) {
  const s = props.runtime.services;
  const [file, setFile] = createSignal<AudioFile | null | undefined>(undefined);
  const [text, setText] = createSignal("");
  const [save, setSave] = createSignal<SaveState>("saved");
  const [problem, setProblem] = createSignal<string | null>(null);
  const [recording, setRecording] = createSignal<{ since: number; paused: boolean; elapsed: number } | null>(null);
  const [busy, setBusy] = createSignal<string | null>(null);
  const [now, setNow] = createSignal(Date.now());
  let opened: OpenedFile | null = null;
  let active: ActiveRecording | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let tick: ReturnType<typeof setInterval> | undefined;
  let picker: HTMLInputElement | undefined;
  let gone = false;
  onCleanup(() => { gone = true; clearTimeout(timer); clearInterval(tick); active?.cancel(); if (pending !== null) void flush(); });

  async function load() {
    const f = await s.listen.audioFile(props.id).catch(() => null);
    if (gone) return;
    setFile(f);
    if (!f) return;
    opened = await s.files.open(props.id).catch(() => null);
    if (!gone && opened && pending === null) setText(typeof opened.file.content === "string" ? opened.file.content : "");
  }
  onMount(() => void load());
  onCleanup(s.changes.subscribe((names) => { if (names.has("files") && !recording() && !busy()) void s.listen.audioFile(props.id).then((f) => { if (!gone && f) setFile(f); }); }));

  let pending: string | null = null;
  async function flush() {
    const content = pending;
    if (content === null || !opened) return;
    pending = null;
    setSave("saving");
    try {
      opened = await s.files.save(opened, { content });
      setSave(pending === null ? "saved" : "saving");
    } catch {
      // Someone else changed it meanwhile: take theirs as the base and save ours over it.
      opened = await s.files.open(props.id).catch(() => null);
      if (opened && pending === null) {
        pending = content;
        try { opened = await s.files.save(opened, { content }); pending = null; setSave("saved"); return; } catch { /* below */ }
      }
      setSave("failed");
    }
  }
  const edit = (value: string) => {
    setText(value);
    pending = value;
    setSave("saving");
    clearTimeout(timer);
    timer = setTimeout(() => void flush(), 500);
  };

  async function record() {
    const f = file();
    if (!f) return;
    setProblem(null);
    if (f.audio.mediaId && !(await confirmInApp(AUDIO_TEXT.recordAgain, "Record again", { subject: AUDIO_TEXT.recordAgainTitle }))) return;
    try {
      active = await startRecording();
    } catch (e) {
      setProblem(e instanceof Error ? e.message : String(e));
      return;
    }
    setRecording({ since: Date.now(), paused: false, elapsed: 0 });
    tick = setInterval(() => setNow(Date.now()), 250);
  }
  const elapsed = () => {
    const r = recording();
    if (!r) return 0;
    return (r.elapsed + (r.paused ? 0 : now() - r.since)) / 1000;
  };
  function togglePause() {
    const r = recording();
    if (!r || !active) return;
    if (r.paused) { active.resume(); setRecording({ ...r, since: Date.now(), paused: false }); }
    else { active.pause(); setRecording({ ...r, elapsed: r.elapsed + Date.now() - r.since, paused: true }); }
  }
  async function stop() {
    const rec = active;
    if (!rec) return;
    active = null;
    clearInterval(tick);
    setRecording(null);
    setBusy(AUDIO_TEXT.saving);
    let bytes: Uint8Array;
    try {
      const blob = await rec.stop();
      bytes = new Uint8Array(await blob.arrayBuffer());
      if (!bytes.length) throw new Error("empty");
      const saved = await s.listen.saveRecording(props.id, { bytes, mediaType: rec.type.split(";")[0] });
      if (!gone) setFile(saved);
    } catch {
      setBusy(null);
      setProblem(SAVE_FAILED);
      return;
    }
    // The sound is kept; the transcript follows when the device can make one.
    setBusy(AUDIO_TEXT.transcribing);
    const engines = speechEngines();
    const transcript = await transcribeRecording(bytes.slice().buffer, {
      manager: () => engines.modelManager(), transcriber: (id) => engines.transcriber(id), decode: recordingDecoder,
    }).catch(() => null);
    if (transcript && !gone) {
      await flush();
      if (text().trim() === "") {
        edit(`${transcript}\n`);
        await flush();
      }
    }
    if (!gone) setBusy(null);
  }

  async function choose(f: File) {
    setProblem(null);
    setBusy("Adding the audio…");
    try {
      const made = await s.listen.attachFile(props.id, { name: f.name, type: f.type, bytes: async () => new Uint8Array(await f.arrayBuffer()), blob: f });
      if (!gone) setFile(made);
    } catch (e) {
      setProblem(e instanceof Error ? e.message : String(e));
    } finally {
      if (!gone) setBusy(null);
    }
  }

  // The sound kept on this device but not yet sent: queued, or delayed
  // when sync is halted, the device offline, or it has waited a minute.
  const [upload, setUpload] = createSignal<"waiting" | "delayed" | null>(null);
  let waitingSince: number | null = null;
  let uploadCheck: ReturnType<typeof setInterval> | undefined;
  async function checkUpload() {
    const f = file(), sync = props.runtime.sync;
    const unsent = f?.audio.mediaId && sync.unsent ? await sync.unsent("media", f.audio.mediaId).catch(() => false) : false;
    if (gone) return;
    if (!unsent) {
      waitingSince = null;
      clearInterval(uploadCheck);
      uploadCheck = undefined;
      setUpload(null);
      return;
    }
    waitingSince ??= Date.now();
    uploadCheck ??= setInterval(() => void checkUpload(), 5_000);
    const delayed = !!sync.halted?.() || (typeof navigator !== "undefined" && navigator.onLine === false) || Date.now() - waitingSince >= UPLOAD_DELAYED_MS;
    setUpload(delayed ? "delayed" : "waiting");
  }
  createEffect(on(() => file()?.audio.mediaId, () => void checkUpload()));
  onCleanup(props.runtime.sync.subscribe(() => void checkUpload()));
  onCleanup(() => clearInterval(uploadCheck));

  const hasSound = (f: AudioFile) => !!(f.audio.mediaId || f.audio.streamingUrl);
  const details = (f: AudioFile) => [f.audio.artist, f.audio.album, f.audio.bpm ? `${Math.round(f.audio.bpm * 10) / 10} BPM` : null,
    f.audio.duration !== null ? timeText(f.audio.duration) : null].filter(Boolean).join(" · ");

  return (
    <section class="listen-audio" data-audio-id={props.id} data-state={file() === undefined ? "loading" : file() === null ? "not-found" : "open"}>
      <Show when={file() === null}><h1 class="listen-heading">{PLAYER_TEXT.notFound}</h1></Show>
      <Show when={file()}>
        {(f) => (
          <>
            <header class="listen-audio-head">
              <span class="listen-kind" data-kind={f().audio.kind}>{KIND_LABELS[f().audio.kind]}</span>
              <h1 class="listen-heading">{f().title}</h1>
              <span class="listen-muted" data-details>{details(f())}</span>
            </header>
            <Show when={f().audio.kind === "mix"}>
              <Mixer runtime={props.runtime} fileId={props.id} />
            </Show>
            <Show when={f().audio.kind !== "mix"}>
              <Show when={hasSound(f())} fallback={
                <Show when={!recording()}><p class="listen-muted">{AUDIO_TEXT.empty}</p></Show>
              }>
                <FilePlayer listen={s.listen} file={f()} />
                <Show when={upload()}>{(u) => (
                  <p class="listen-muted listen-upload" role="status" data-upload={u()}>{u() === "delayed" ? AUDIO_TEXT.syncDelayed : AUDIO_TEXT.waitingForSync}</p>
                )}</Show>
              </Show>
              <div class="listen-record" data-recording={recording() ? (recording()!.paused ? "paused" : "recording") : "idle"}>
                <Show when={recording()} fallback={
                  <Show when={f().audio.kind === "voice" || !hasSound(f())}>
                    <button type="button" class="listen-primary" disabled={!!busy()} onClick={() => void record()}>{AUDIO_TEXT.record}</button>
                  </Show>
                }>
                  <span role="status" class="listen-rec-time" aria-live="off">● {timeText(elapsed())}</span>
                  <button type="button" onClick={togglePause}>{recording()!.paused ? "Resume" : "Pause"}</button>
                  <button type="button" class="listen-primary" onClick={() => void stop()}>Stop</button>
                </Show>
                <Show when={!hasSound(f()) && !recording()}>
                  <input ref={picker} type="file" hidden name="audio-file" accept="audio/*,.mp3,.m4a,.wav,.flac,.ogg,.aac"
                    onChange={(e) => { const x = e.currentTarget.files?.[0]; if (x) void choose(x); e.currentTarget.value = ""; }} />
                  <button type="button" disabled={!!busy()} onClick={() => picker?.click()}>{AUDIO_TEXT.choose}</button>
                </Show>
                <Show when={busy()}><span class="listen-muted" role="status" aria-busy="true" data-busy>{busy()}</span></Show>
              </div>
              <Show when={problem()}><p class="listen-error" role="alert">{problem()}</p></Show>
              <label class="listen-notes">
                <span class="listen-notes-head">{NOTES_HEADINGS[f().audio.kind as keyof typeof NOTES_HEADINGS]}
                  <span class="listen-save" data-save={save()}>{save() === "saved" ? "Saved" : save() === "saving" ? "Saving…" : "Could not save"}</span>
                </span>
                <textarea name="audio-notes" rows="10" value={text()} onInput={(e) => edit(e.currentTarget.value)} onBlur={() => void flush()} />
              </label>
            </Show>
          </>
        )}
      </Show>
    </section>
  );
}
