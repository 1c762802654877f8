// Which speech engine the page uses, decided once by asking the shell, and
// the one transcriber that dictation shares.
import { loadVoiceShell, type VoiceShell } from "../voice/shell";
import { log } from "../log";
import { nativeModelManager, NativeTranscriber, type EngineInfo, type ModelManager, type Transcriber } from "./native";

export type EngineKind = "native" | "wasm";

export const NO_BROWSER_ENGINE = "On-device speech is not available in this runtime.";

export interface SpeechEngines {
  kind(): Promise<EngineKind>;
  modelManager(): Promise<ModelManager>;
  transcriber(modelId: string): Promise<Transcriber>;
}

// The browser runtime's engine is a WebAssembly build that this desktop
// build does not carry; its manager and transcriber say so at every use.
function refusingManager(): ModelManager {
  const no = async (): Promise<never> => { throw new Error(NO_BROWSER_ENGINE); };
  return {
    availableModels: () => [], recommendedModel: () => "base.en-q5_1", downloadedModels: async () => [],
    isDownloaded: async () => false, download: no, cancelDownload: async () => undefined, delete: no, deleteAll: no,
    storageUsed: async () => 0, load: no,
  };
}

export function createSpeechEngines(load: () => Promise<VoiceShell | null> = loadVoiceShell): SpeechEngines {
  let probe: Promise<{ kind: EngineKind; shell: VoiceShell | null }> | undefined;
  const managers = new Map<EngineKind, ModelManager>();
  const probed = () => (probe ??= (async () => {
    const shell = await load().catch(() => null);
    if (!shell) return { kind: "wasm" as const, shell: null };
    try {
      const info = await shell.invoke<EngineInfo>("speech_engine_info");
      log.info("[speech] Native engine available — backend=" + info.backend + " threads=" + info.threads);
      return { kind: "native" as const, shell };
    } catch {
      return { kind: "wasm" as const, shell: null };
    }
  })());
  return {
    kind: async () => (await probed()).kind,
    async modelManager() {
      const { kind, shell } = await probed();
      let m = managers.get(kind);
      if (!m) { m = kind === "native" && shell ? nativeModelManager(shell) : refusingManager(); managers.set(kind, m); }
      return m;
    },
    async transcriber(modelId) {
      const { kind, shell } = await probed();
      if (kind === "native" && shell) return new NativeTranscriber(shell, modelId);
      throw new Error(NO_BROWSER_ENGINE);
    },
  };
}

// One initialised transcriber per page, bound to one model. Concurrent asks
// for the same model share one initialisation; a failed one is forgotten.
export class SharedTranscriber {
  private current: { modelId: string; ready: Promise<Transcriber> } | undefined;

  constructor(private readonly engines: SpeechEngines) {}

  get(modelId: string): Promise<Transcriber> {
    if (this.current?.modelId === modelId) return this.current.ready;
    const previous = this.current;
    const ready = (async () => {
      if (previous) await previous.ready.then((t) => t.dispose(), () => undefined);
      const t = await this.engines.transcriber(modelId);
      await t.initialize();
      return t;
    })();
    const entry = { modelId, ready };
    this.current = entry;
    ready.catch(() => { if (this.current === entry) this.current = undefined; });
    return ready;
  }
}

let page: { engines: SpeechEngines; shared: SharedTranscriber } | undefined;

export function speechEngines(): SpeechEngines {
  return pageSpeech().engines;
}

export function sharedTranscriber(): SharedTranscriber {
  return pageSpeech().shared;
}

function pageSpeech() {
  if (!page) { const engines = createSpeechEngines(); page = { engines, shared: new SharedTranscriber(engines) }; }
  return page;
}
