// The desktop shell's speech commands: the engine probe, the model manager
// and an engine bound to one model. The browser runtime's WebAssembly engine
// shares the catalogue but not this file.
import type { VoiceShell } from "../voice/shell";
import { catalogue, catalogueEntry, describeModel, modelSpec, DEFAULT_SPEECH_MODEL, type CatalogueEntry, type ModelDescription } from "./catalogue";

export const DOWNLOAD_PROGRESS_EVENT = "speech:download-progress";
const MIB = 1_048_576;

export interface DownloadProgress { percent: number; downloadedBytes: number; totalBytes: number }
export interface EngineInfo { backend: string; threads: number; loadedModel: string | null; modelsDir: string }
export interface Segment { text: string; startMs: number; endMs: number; isFinal: boolean }
export interface TranscriptionResult { text: string; segments: Segment[]; durationMs: number; processingMs: number }
export interface TranscribeOptions { language?: string | null; translate?: boolean }

export interface ModelManager {
  availableModels(): ModelDescription[];
  recommendedModel(): string;
  downloadedModels(): Promise<CatalogueEntry[]>;
  isDownloaded(id: string): Promise<boolean>;
  download(id: string, onProgress?: (p: DownloadProgress) => void): Promise<Uint8Array>;
  cancelDownload(id: string): Promise<void>;
  delete(id: string): Promise<void>;
  deleteAll(): Promise<void>;
  storageUsed(): Promise<number>;
  load(id: string): Promise<never>;
}

export interface Transcriber {
  readonly modelId: string;
  isReady(): boolean;
  initialize(): Promise<void>;
  transcribe(samples: Float32Array | number[], options?: TranscribeOptions): Promise<TranscriptionResult>;
  transcribeWithCallback(samples: Float32Array | number[], callback: (s: Segment) => void, options?: TranscribeOptions): Promise<TranscriptionResult>;
  switchModel(id: string): Promise<void>;
  dispose(): void;
  unload(): Promise<void>;
}

const unknownModel = (id: string) => new Error("Unknown model: " + id);

function knownEntry(id: string): CatalogueEntry {
  const e = catalogueEntry(id);
  if (!e) throw unknownModel(id);
  return e;
}

export function nativeModelManager(shell: VoiceShell): ModelManager {
  const downloaded = async () => {
    const names = await shell.invoke<string[]>("speech_list_downloaded");
    const have = new Set(Array.isArray(names) ? names : []);
    return catalogue().filter((e) => have.has(e.filename));
  };
  const remove = async (id: string) => {
    const e = knownEntry(id);
    await shell.invoke("speech_delete_model", { id, filename: e.filename });
  };
  return {
    availableModels: () => catalogue().map(describeModel),
    recommendedModel: () => DEFAULT_SPEECH_MODEL,
    downloadedModels: downloaded,
    async isDownloaded(id) {
      const e = catalogueEntry(id);
      if (!e) return false;
      return (await shell.invoke<boolean>("speech_model_present", { filename: e.filename })) === true;
    },
    async download(id, onProgress) {
      const e = knownEntry(id);
      let unlisten: (() => void) | undefined;
      if (onProgress) {
        unlisten = await shell.listen<{ id?: unknown; percent?: number; downloadedBytes?: number; totalBytes?: number }>(
          DOWNLOAD_PROGRESS_EVENT, (ev) => {
            const p = ev.payload;
            if (!p || p.id !== id) return;
            onProgress({ percent: Number(p.percent) || 0, downloadedBytes: Number(p.downloadedBytes) || 0, totalBytes: Number(p.totalBytes) || 0 });
          });
      }
      try {
        await shell.invoke("speech_download_model", { spec: modelSpec(e) });
      } finally {
        unlisten?.();
      }
      onProgress?.({ percent: 100, downloadedBytes: 0, totalBytes: 0 });
      return new Uint8Array(0);
    },
    async cancelDownload(id) {
      await shell.invoke("speech_cancel_download", { id }).catch(() => undefined);
    },
    delete: remove,
    async deleteAll() { for (const e of await downloaded()) await remove(e.id); },
    async storageUsed() { return (await downloaded()).reduce((n, e) => n + e.sizeMB * MIB, 0); },
    load: async () => { throw new Error("Native models stay on disk; transcribe uses them in place"); },
  };
}

export class NativeTranscriber implements Transcriber {
  private ready = false;
  private id: string;

  constructor(private readonly shell: VoiceShell, modelId: string = DEFAULT_SPEECH_MODEL) {
    this.id = modelId;
  }

  get modelId(): string { return this.id; }
  isReady(): boolean { return this.ready; }

  async initialize(): Promise<void> {
    if (this.ready) return;
    const e = catalogueEntry(this.id);
    if (!e) throw unknownModel(this.id);
    const present = await this.shell.invoke<boolean>("speech_model_present", { filename: e.filename });
    if (present !== true) throw new Error("Model " + this.id + " not downloaded — call download() first");
    this.ready = true;
  }

  async transcribe(samples: Float32Array | number[], options: TranscribeOptions = {}): Promise<TranscriptionResult> {
    if (!this.ready) throw new Error("Engine not initialized — call initialize() first");
    const e = knownEntry(this.id);
    const request = {
      modelId: this.id, filename: e.filename, audio: Array.from(samples),
      language: options.language ?? null, translate: options.translate ?? false,
    };
    const r = await this.shell.invoke<{ text: string; segments: { text: string; startMs: number; endMs: number }[]; durationMs: number; processingMs: number }>(
      "speech_transcribe", { request });
    return { text: r.text, segments: r.segments.map((s) => ({ ...s, isFinal: true })), durationMs: r.durationMs, processingMs: r.processingMs };
  }

  async transcribeWithCallback(samples: Float32Array | number[], callback: (s: Segment) => void, options?: TranscribeOptions) {
    const r = await this.transcribe(samples, options);
    for (const s of r.segments) callback(s);
    return r;
  }

  async switchModel(id: string): Promise<void> {
    this.ready = false;
    this.id = id;
    await this.initialize();
  }

  dispose(): void { this.ready = false; }

  async unload(): Promise<void> { await this.shell.invoke("speech_unload"); }
}
