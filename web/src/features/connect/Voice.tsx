// Voice messages: recorded with the microphone, transcribed on this device
// once the recording stops, and handed to the chat to send with the
// transcript. Without a speech model on the device the composer offers to
// download one first.
import { Match, Show, Switch, createSignal, onCleanup } from "solid-js";
import { Mic } from "lucide-solid";
import { savedSpeechModel } from "../../platform/speech/catalogue";
import { speechEngines } from "../../platform/speech/engine";
import { recordingDecoder, transcribeRecording } from "../../platform/speech/recordings";
import { VOICE_LIMIT_BYTES } from "../../core/messaging/media";

export const NEEDS_MODEL = "Download speech model for voice messages";
export const MICROPHONE_FAILED = "We couldn't reach your microphone. Check the browser's permissions.";
export const VOICE_LIMIT_MS = 10 * 60_000;
const RECORDER_TYPES = ["audio/webm;codecs=opus", "audio/ogg;codecs=opus", "audio/mp4", "audio/webm"];

export interface Recording {
  bytes: Uint8Array;
  mime: string;
  durationMs: number;
  transcript: string | null;
}

type Phase =
  | { at: "idle" }
  | { at: "model"; percent: number | null; error: string | null }
  | { at: "recording"; since: number }
  | { at: "transcribing" };

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function VoiceButton(props: { disabled: boolean; onRecorded: (r: Recording) => Promise<void>; onError: (text: string) => void }) {
  const [phase, setPhase] = createSignal<Phase>({ at: "idle" });
  const [now, setNow] = createSignal(Date.now());
  let recorder: MediaRecorder | null = null;
  let stream: MediaStream | null = null;
  let chunks: Blob[] = [];
  let cancelled = false;
  let tick: ReturnType<typeof setInterval> | undefined;
  let limit: ReturnType<typeof setTimeout> | undefined;

  const release = () => {
    clearInterval(tick);
    clearTimeout(limit);
    for (const t of stream?.getTracks() ?? []) t.stop();
    stream = null;
    recorder = null;
  };
  onCleanup(() => { cancelled = true; if (recorder?.state === "recording") recorder.stop(); release(); });

  async function modelReady(): Promise<boolean> {
    try {
      return await (await speechEngines().modelManager()).isDownloaded(savedSpeechModel());
    } catch {
      return false;
    }
  }

  async function download() {
    setPhase({ at: "model", percent: 0, error: null });
    try {
      await (await speechEngines().modelManager()).download(savedSpeechModel(), (p) => setPhase({ at: "model", percent: p.percent, error: null }));
      setPhase({ at: "idle" });
      await start();
    } catch (e) {
      setPhase({ at: "model", percent: null, error: message(e) });
    }
  }

  async function start() {
    if (!(await modelReady())) return setPhase({ at: "model", percent: null, error: null });
    try {
      stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    } catch {
      release();
      return props.onError(MICROPHONE_FAILED);
    }
    const mime = RECORDER_TYPES.find((t) => MediaRecorder.isTypeSupported(t)) ?? "";
    recorder = new MediaRecorder(stream, mime ? { mimeType: mime } : undefined);
    chunks = [];
    cancelled = false;
    const since = Date.now();
    recorder.ondataavailable = (e) => { if (e.data.size) chunks.push(e.data); };
    recorder.onstop = () => void finished(since, recorder?.mimeType || mime || "audio/webm");
    recorder.start(1_000);
    setPhase({ at: "recording", since });
    setNow(Date.now());
    tick = setInterval(() => setNow(Date.now()), 250);
    // At the limit the recording stops and goes as it is.
    limit = setTimeout(() => stop(), VOICE_LIMIT_MS);
  }

  function stop() {
    if (recorder?.state === "recording") recorder.stop();
  }

  function cancel() {
    cancelled = true;
    stop();
  }

  async function finished(since: number, mime: string) {
    const durationMs = Date.now() - since;
    release();
    if (cancelled) return setPhase({ at: "idle" });
    const blob = new Blob(chunks, { type: mime });
    chunks = [];
    if (!blob.size) {
      setPhase({ at: "idle" });
      return props.onError(MICROPHONE_FAILED);
    }
    if (blob.size > VOICE_LIMIT_BYTES) {
      setPhase({ at: "idle" });
      return props.onError("This recording is too long to send.");
    }
    setPhase({ at: "transcribing" });
    const bytes = new Uint8Array(await blob.arrayBuffer());
    const engines = speechEngines();
    const transcript = await transcribeRecording(bytes.slice().buffer, {
      manager: () => engines.modelManager(), transcriber: (id) => engines.transcriber(id), decode: recordingDecoder,
    });
    try {
      await props.onRecorded({ bytes, mime: mime.split(";")[0], durationMs, transcript });
    } finally {
      setPhase({ at: "idle" });
    }
  }

  const elapsed = () => {
    const p = phase();
    if (p.at !== "recording") return "";
    const s = Math.max(0, Math.floor((now() - p.since) / 1000));
    return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
  };

  return (
    <Switch>
      <Match when={phase().at === "idle"}>
        <button type="button" aria-label="Record a voice message" data-voice="idle" title="Record a voice message" disabled={props.disabled} onClick={() => void start()}><Mic size={18} aria-hidden="true" /></button>
      </Match>
      <Match when={phase().at === "recording"}>
        <span class="connect-recording" data-voice="recording" role="status">
          <span aria-label="Recording">● {elapsed()}</span>
          <button type="button" onClick={stop}>Stop and send</button>
          <button type="button" onClick={cancel}>Cancel</button>
        </span>
      </Match>
      <Match when={phase().at === "transcribing"}>
        <span class="connect-muted" data-voice="transcribing" role="status" aria-busy="true">Transcribing…</span>
      </Match>
      <Match when={phase().at === "model" && (phase() as Extract<Phase, { at: "model" }>)}>
        {(p) => (
          <span class="connect-voice-model" data-voice="model">
            <Show when={p().percent === null} fallback={<span role="status">Downloading the speech model… {Math.round(p().percent ?? 0)}%</span>}>
              <button type="button" onClick={() => void download()}>{NEEDS_MODEL}</button>
              <button type="button" class="connect-link-button" onClick={() => setPhase({ at: "idle" })}>Not now</button>
            </Show>
            <Show when={p().error}><span class="connect-error" role="alert">{p().error}</span></Show>
          </span>
        )}
      </Match>
    </Switch>
  );
}
