// A live-dictation session through the shell, and whether live dictation
// can be used for a language on this page. On this host the shell always
// answers that it is unavailable; the session's rules still hold for a
// shell that has it.
import { liveVoiceBridge, type LiveVoiceBridge, type LiveVoiceEvent, type LiveState } from "./live";
import { loadVoiceShell, type VoiceShell } from "./shell";
import type { Segment, TranscriptionResult } from "../speech/native";

export const START_TIMEOUT_MS = 120_000;
export const STOP_TIMEOUT_MS = 8_000;
export const LOCALE_UNUSABLE = new Set(["unsupported_locale", "unavailable", "speech_recognition_denied", "start_failed", "recognizer_failed", "no_audio_format"]);

export class LiveSessionError extends Error {
  constructor(readonly code: string, message: string) {
    super(message);
    this.name = "LiveSessionError";
  }
}

export interface LiveSegment extends Segment { words?: unknown[] }

export class LiveTranscript {
  finals: LiveSegment[] = [];
  draft: Segment | undefined;
  lastEndMs = 0;
  get committedText(): string { return this.finals.map((s) => s.text).join(" "); }
  get draftText(): string { return this.draft?.text ?? ""; }
  get displayText(): string { return [this.committedText, this.draftText].filter((t) => t !== "").join(" "); }

  apply(e: LiveVoiceEvent): void {
    if (e.type === "draft") {
      const text = e.text.replace(/\s+/g, " ").trim();
      this.draft = text === "" ? undefined : { text: e.text, startMs: e.startMs, endMs: e.endMs, isFinal: false };
      this.lastEndMs = Math.max(this.lastEndMs, e.endMs);
    } else if (e.type === "final") {
      this.draft = undefined;
      if (e.text.trim() !== "") this.finals.push({ text: e.text, startMs: e.startMs, endMs: e.endMs, isFinal: true, words: e.words ?? [] });
      this.lastEndMs = Math.max(this.lastEndMs, e.endMs);
    }
  }
}

export interface LiveSession {
  readonly transcript: LiveTranscript;
  stop(): Promise<TranscriptionResult>;
  cancel(): void;
}

export interface LiveDeps {
  shell: () => Promise<VoiceShell | null>;
  bridge: () => Promise<LiveVoiceBridge | null>;
  now: () => number;
  wait: (ms: number) => Promise<void>;
}

const defaults: LiveDeps = {
  shell: loadVoiceShell, bridge: liveVoiceBridge, now: () => Date.now(),
  wait: (ms) => new Promise((r) => setTimeout(r, ms)),
};

const ending = (s: LiveState | undefined) => s === "ended" || s === "cancelled";

export async function startLiveSession(
  locale: string | undefined, onEvent: (e: LiveVoiceEvent, t: LiveTranscript) => void = () => {}, deps: LiveDeps = defaults,
): Promise<LiveSession> {
  const [shell, bridge] = await Promise.all([deps.shell(), deps.bridge()]);
  if (!shell || !bridge) throw new LiveSessionError("unavailable", "Live transcription needs the ferngrove app.");
  await bridge.ensureSubscribed();
  const started = deps.now();
  const transcript = new LiveTranscript();
  let state: LiveState = "preparing";
  let failure: LiveSessionError | undefined;
  let changed: () => void = () => {};
  const session = await shell.invoke<number>("voice_live_start", { options: locale ? { locale } : null });
  const off = bridge.register(session, (e) => {
    if (e.type === "state") state = e.state;
    else if (e.type === "error") failure = new LiveSessionError(e.code, e.message);
    transcript.apply(e);
    onEvent(e, transcript);
    changed();
  });
  const until = (done: () => boolean, ms: number) => new Promise<void>((resolve) => {
    if (done()) { resolve(); return; }
    let over = false;
    changed = () => { if (!over && done()) { over = true; resolve(); } };
    void deps.wait(ms).then(() => { if (!over) { over = true; resolve(); } });
  });
  await until(() => state === "listening" || failure !== undefined || ending(state), START_TIMEOUT_MS);
  if (state !== "listening" || failure) {
    off();
    await shell.invoke("voice_live_cancel", { session }).catch(() => undefined);
    throw failure ?? new LiveSessionError("start_timeout", "Live transcription did not start.");
  }
  let stopping: Promise<TranscriptionResult> | undefined;
  return {
    transcript,
    stop: () => (stopping ??= (async () => {
      await shell.invoke("voice_live_stop", { session }).catch(() => undefined);
      await until(() => ending(state), STOP_TIMEOUT_MS);
      off();
      const segments: Segment[] = [...transcript.finals];
      if (transcript.draft) segments.push({ ...transcript.draft, isFinal: true });
      return { text: segments.map((s) => s.text).join(" "), segments, durationMs: transcript.lastEndMs, processingMs: deps.now() - started };
    })()),
    cancel() {
      if (stopping) return;
      off();
      state = "cancelled";
      void shell.invoke("voice_live_cancel", { session }).catch(() => undefined);
    },
  };
}

// Asked once per page; a language that failed with a locale-unusable code
// stays unusable without asking again.
export class LiveAvailability {
  private answer: Promise<boolean> | undefined;
  private unusable = new Set<string>();

  constructor(private readonly shell: () => Promise<VoiceShell | null> = loadVoiceShell) {}

  async usable(language: string): Promise<boolean> {
    if (this.unusable.has(language)) return false;
    this.answer ??= this.shell().then((s) => (s ? s.invoke<unknown>("voice_live_available") : false)).then((v) => v === true, () => false);
    return this.answer;
  }

  markUnusable(language: string): void { this.unusable.add(language); }
}

let availability: LiveAvailability | undefined;
export const liveAvailability = (): LiveAvailability => (availability ??= new LiveAvailability());
