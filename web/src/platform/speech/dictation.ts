// The dictation controller behind every voice-input button: live dictation
// where the shell has it, else capture, resampling and the on-device engine.
// Only the latest start counts: the answers of an earlier start, or of one
// that was cancelled, are dropped.
import { SPEECH_MODEL_CHANGED_EVENT, savedSpeechModel } from "./catalogue";
import { resampleTo16k, transcribeInWindows } from "./audio";
import { captureMicrophone, type Capture, type CaptureOptions } from "./capture";
import type { ModelManager, Transcriber, TranscriptionResult } from "./native";
import { LOCALE_UNUSABLE, LiveSessionError, type LiveAvailability, type LiveSession } from "../voice/session";

export type DictationStatus = "checking" | "needs-download" | "downloading" | "ready" | "listening" | "transcribing" | "error";

export interface DictationState {
  status: DictationStatus;
  engine: "live" | "on-device";
  percent: number | null;
  error: string | null;
  // What the last stop gave, and the windows done of a long transcription.
  result: TranscriptionResult | null;
  windowsDone: number;
  windowsTotal: number;
}

export interface DictationDeps {
  manager: () => Promise<ModelManager>;
  shared: { get(modelId: string): Promise<Transcriber> };
  live: LiveAvailability;
  startLive: (locale: string) => Promise<LiveSession>;
  capture: (options: CaptureOptions) => Promise<Capture>;
  resample: (samples: Float32Array, rate: number) => Promise<Float32Array>;
  limitSeconds?: number;
}

export const MICROPHONE_DENIED = "Microphone access denied";

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));
const mentionsPermission = (text: string) => /microphone|denied|not authorized|notallowed|permission/i.test(text);

export class DictationController {
  private state: DictationState = { status: "checking", engine: "on-device", percent: null, error: null, result: null, windowsDone: 0, windowsTotal: 0 };
  private listeners = new Set<(s: DictationState) => void>();
  private generation = 0;
  private starting = 0;
  private modelSet: string | undefined;
  private live: LiveSession | undefined;
  private capture: Capture | undefined;
  private offChange: (() => void) | undefined;

  constructor(private readonly deps: DictationDeps, modelId?: string, private readonly language = "en") {
    this.modelSet = modelId;
    if (!modelId && typeof window !== "undefined") {
      const h = () => void this.refresh();
      window.addEventListener(SPEECH_MODEL_CHANGED_EVENT, h);
      this.offChange = () => window.removeEventListener(SPEECH_MODEL_CHANGED_EVENT, h);
    }
    void this.refresh();
  }

  get modelId(): string { return this.modelSet ?? savedSpeechModel(); }
  snapshot(): DictationState { return this.state; }

  subscribe(f: (s: DictationState) => void): () => void {
    this.listeners.add(f);
    f(this.state);
    return () => this.listeners.delete(f);
  }

  private set(patch: Partial<DictationState>): void {
    this.state = { ...this.state, ...patch };
    for (const f of [...this.listeners]) f(this.state);
  }

  // A dictation under way, or one being started: a check of the model
  // must not turn its state back to "ready" under it.
  private busy(): boolean {
    return this.starting > 0 || !!this.capture || !!this.live || this.state.status === "listening" || this.state.status === "transcribing";
  }

  async refresh(): Promise<void> {
    // What the check finds is dropped when a dictation started, stopped or
    // was cancelled meanwhile, or is still going.
    const mine = this.generation;
    const report = (patch: Partial<DictationState>) => { if (mine === this.generation && !this.busy()) this.set(patch); };
    if (await this.deps.live.usable(this.language)) { report({ status: "ready", engine: "live", error: null }); return; }
    try {
      const m = await this.deps.manager();
      if (!(await m.isDownloaded(this.modelId))) { report({ status: "needs-download", engine: "on-device" }); return; }
    } catch (e) {
      report({ status: "error", engine: "on-device", error: message(e) });
      return;
    }
    try {
      await this.deps.shared.get(this.modelId);
      report({ status: "ready", engine: "on-device", error: null });
    } catch (e) {
      report({ status: "error", engine: "on-device", error: "Speech engine failed to start: " + message(e) });
    }
  }

  async downloadModel(): Promise<void> {
    this.set({ status: "downloading", percent: 0, error: null });
    try {
      const m = await this.deps.manager();
      await m.download(this.modelId, (p) => this.set({ percent: p.percent }));
    } catch (e) {
      this.set({ status: "needs-download", percent: null, error: "Model download failed: " + stripDownloadPrefix(message(e)) });
      return;
    }
    this.set({ percent: null });
    await this.refresh();
  }

  async startListening(): Promise<void> {
    const mine = ++this.generation;
    // Only the latest start counts: a capture or live session of an earlier
    // one ends here rather than keeping the microphone open unseen.
    this.release();
    this.starting++;
    try {
      await this.start(mine);
    } finally {
      this.starting--;
    }
  }

  private release(): void {
    this.live?.cancel();
    this.live = undefined;
    this.capture?.cancel();
    this.capture = undefined;
  }

  private async start(mine: number): Promise<void> {
    this.set({ error: null, result: null, windowsDone: 0, windowsTotal: 0 });
    if (await this.deps.live.usable(this.language)) {
      try {
        const session = await this.deps.startLive(this.language);
        if (mine !== this.generation) { session.cancel(); return; }
        this.live = session;
        this.set({ status: "listening", engine: "live" });
        return;
      } catch (e) {
        if (mine !== this.generation) return;
        if (e instanceof LiveSessionError && LOCALE_UNUSABLE.has(e.code)) {
          this.deps.live.markUnusable(this.language);
        } else {
          this.set({ status: "error", error: mentionsPermission(message(e)) ? MICROPHONE_DENIED : message(e) });
          return;
        }
      }
    }
    this.set({ engine: "on-device" });
    try {
      const m = await this.deps.manager();
      if (!(await m.isDownloaded(this.modelId))) throw new Error("Speech model not ready — download it first");
    } catch (e) {
      if (mine === this.generation) this.set({ status: "needs-download", error: message(e) });
      return;
    }
    try {
      await this.deps.shared.get(this.modelId);
    } catch (e) {
      if (mine === this.generation) this.set({ status: "error", error: "Failed to initialize speech engine: " + message(e) });
      return;
    }
    if (mine !== this.generation) return;
    try {
      const c = await this.deps.capture({ limitSeconds: this.deps.limitSeconds, onLimit: () => { if (mine === this.generation) void this.stopListening(); } });
      if (mine !== this.generation) { c.cancel(); return; }
      this.capture = c;
      this.set({ status: "listening" });
    } catch (e) {
      if (mine !== this.generation) return;
      const text = message(e);
      this.set({ status: "error", error: mentionsPermission(text) || (e as { name?: string })?.name === "NotAllowedError" ? MICROPHONE_DENIED : "Failed to start: " + text });
    }
  }

  async stopListening(): Promise<TranscriptionResult | null> {
    const mine = this.generation;
    if (this.live) {
      const session = this.live;
      this.live = undefined;
      this.set({ status: "transcribing" });
      const r = await session.stop();
      if (mine !== this.generation) return null;
      this.set({ status: "ready", result: r });
      return r;
    }
    const c = this.capture;
    if (!c) return null;
    this.capture = undefined;
    const audio = c.stop();
    if (audio.samples.length === 0) { this.set({ status: "ready" }); return null; }
    this.set({ status: "transcribing", windowsDone: 0, windowsTotal: 0 });
    try {
      const samples = await this.deps.resample(audio.samples, audio.rate);
      const t = await this.deps.shared.get(this.modelId);
      const r = await transcribeInWindows(t, samples, { language: this.language }, (_s, done, total) => {
        if (mine === this.generation) this.set({ windowsDone: done, windowsTotal: total });
      });
      if (mine !== this.generation) return null;
      this.set({ status: "ready", result: r });
      return r;
    } catch (e) {
      if (mine === this.generation) this.set({ status: "error", error: "Transcription failed: " + message(e) });
      return null;
    }
  }

  cancel(): void {
    this.generation++;
    this.release();
    if (this.state.status === "listening" || this.state.status === "transcribing") this.set({ status: "ready" });
  }

  dispose(): void {
    this.cancel();
    this.offChange?.();
    this.listeners.clear();
  }
}

// The native side already names the failure ("model download failed: …");
// the controller's own prefix says it once.
export function stripDownloadPrefix(text: string): string {
  return text.replace(/^model download failed:\s*/i, "");
}

export function defaultDictationDeps(parts: Pick<DictationDeps, "manager" | "shared" | "live" | "startLive">): DictationDeps {
  return { ...parts, capture: captureMicrophone, resample: resampleTo16k };
}
