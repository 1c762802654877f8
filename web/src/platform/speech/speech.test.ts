import { describe, expect, it, vi, beforeEach } from "vitest";
import { catalogue, modelSpec, catalogueEntry, savedSpeechModel, pinnedDigests } from "./catalogue";
import { nativeModelManager, NativeTranscriber, type TranscriptionResult } from "./native";
import { SharedTranscriber, createSpeechEngines } from "./engine";
import { transcribeInWindows, windows, SPEECH_RATE } from "./audio";
import { DictationController, stripDownloadPrefix, type DictationDeps } from "./dictation";
import { transcribeRecording } from "./recordings";
import { LiveAvailability } from "../voice/session";
import type { VoiceShell } from "../voice/shell";
import type { ShellEvent } from "../shell/global";
import { MemoryStorage } from "../memoryStorage";

const PIN = "a".repeat(64);

// A shell whose commands answer from a table and whose events the test sends.
function shell(answers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const calls: [string, Record<string, unknown> | undefined][] = [];
  const handlers = new Map<string, Set<(e: ShellEvent<unknown>) => void>>();
  const s: VoiceShell = {
    invoke: (async (cmd: string, args?: Record<string, unknown>) => {
      calls.push([cmd, args]);
      const a = answers[cmd];
      if (!a) return null;
      return a(args ?? {});
    }) as VoiceShell["invoke"],
    listen: (async (event: string, h: (e: ShellEvent<unknown>) => void) => {
      const set = handlers.get(event) ?? new Set();
      set.add(h);
      handlers.set(event, set);
      return () => set.delete(h);
    }) as VoiceShell["listen"],
  };
  const emit = (event: string, payload: unknown) => [...(handlers.get(event) ?? [])].forEach((h) => h({ event, id: 1, payload }));
  return { s, calls, emit, listeners: (e: string) => handlers.get(e)?.size ?? 0 };
}

let localStorage: MemoryStorage;
beforeEach(() => { localStorage = new MemoryStorage(); (globalThis as Record<string, unknown>).localStorage = localStorage; });

describe("speech model catalogue", () => {
  it("builds file names and URLs from the base setting; only pinned models carry a digest", () => {
    localStorage.setItem("ferngrove_speech_model_base_url", "https://127.0.0.1:9/models/");
    localStorage.setItem("ferngrove_speech_model_digests", JSON.stringify({ "tiny.en-q5_1": null, "base.en-q5_1": PIN, "small.en-q5_1": null }));
    expect(catalogue()).toHaveLength(15);
    expect(modelSpec(catalogueEntry("base.en-q5_1")!)).toEqual({
      id: "base.en-q5_1", url: "https://127.0.0.1:9/models/ggml-base.en-q5_1.bin", filename: "ggml-base.en-q5_1.bin", sha256: PIN,
    });
    expect(modelSpec(catalogueEntry("medium-q5_0")!)).not.toHaveProperty("sha256");
  });

  it.each([
    ["not json", "{"],
    ["a bad digest", JSON.stringify({ "tiny.en-q5_1": "XYZ", "base.en-q5_1": PIN, "small.en-q5_1": null })],
    ["a digest on an unpinned id only", JSON.stringify({ "medium-q5_0": PIN })],
  ])("ignores a digest setting with %s as a whole", (_what, text) => {
    localStorage.setItem("ferngrove_speech_model_digests", text);
    expect(pinnedDigests()["base.en-q5_1"]).toBeNull();
    expect(pinnedDigests()["medium-q5_0"]).toBeUndefined();
  });

  it("defaults the saved choice to base.en-q5_1", () => {
    expect(savedSpeechModel()).toBe("base.en-q5_1");
  });
});

describe("native model manager", () => {
  it("forwards only this model's progress, removes its listener, and ends at 100", async () => {
    const f = shell({
      speech_download_model: async () => {
        f.emit("speech:download-progress", { id: "tiny.en-q5_1", percent: 40, downloadedBytes: 4, totalBytes: 10 });
        f.emit("speech:download-progress", { id: "base.en-q5_1", percent: 10, downloadedBytes: 1, totalBytes: 10 });
        return null;
      },
    });
    const seen: number[] = [];
    await nativeModelManager(f.s).download("base.en-q5_1", (p) => seen.push(p.percent));
    expect(seen).toEqual([10, 100]);
    expect(f.listeners("speech:download-progress")).toBe(0);
  });

  it("rejects with the native text unchanged and still removes its listener", async () => {
    const f = shell({ speech_download_model: () => { throw "download cancelled"; } });
    await expect(nativeModelManager(f.s).download("base.en-q5_1", () => {})).rejects.toBe("download cancelled");
    expect(f.listeners("speech:download-progress")).toBe(0);
  });

  it("refuses unknown ids before any command; lists downloaded models in catalogue order", async () => {
    const f = shell({ speech_list_downloaded: () => ["ggml-small.en-q5_1.bin", "other.bin", "ggml-tiny.en.bin"] });
    const m = nativeModelManager(f.s);
    await expect(m.download("huge", () => {})).rejects.toThrow("Unknown model: huge");
    expect(await m.isDownloaded("huge")).toBe(false);
    expect(f.calls).toEqual([]);
    expect((await m.downloadedModels()).map((e) => e.id)).toEqual(["tiny.en", "small.en-q5_1"]);
    expect(await m.storageUsed()).toBe((75 + 182) * 1_048_576);
  });
});

describe("native engine", () => {
  it("transcribes only once initialised; the request carries the model and plain samples", async () => {
    const f = shell({
      speech_model_present: () => true,
      speech_transcribe: () => ({ text: "hi", segments: [{ text: "hi", startMs: 0, endMs: 500 }], durationMs: 500, processingMs: 3 }),
    });
    const t = new NativeTranscriber(f.s, "tiny.en-q5_1");
    await expect(t.transcribe(new Float32Array(2))).rejects.toThrow("Engine not initialized — call initialize() first");
    expect(f.calls).toEqual([]);
    await t.initialize();
    const r = await t.transcribe(new Float32Array([0.5, -0.25]));
    expect(r.segments).toEqual([{ text: "hi", startMs: 0, endMs: 500, isFinal: true }]);
    expect(f.calls.at(-1)).toEqual(["speech_transcribe", { request: { modelId: "tiny.en-q5_1", filename: "ggml-tiny.en-q5_1.bin", audio: [0.5, -0.25], language: null, translate: false } }]);
  });

  it("an absent model file fails initialise with the download hint", async () => {
    const t = new NativeTranscriber(shell({ speech_model_present: () => false }).s, "base.en-q5_1");
    await expect(t.initialize()).rejects.toThrow("Model base.en-q5_1 not downloaded — call download() first");
  });

  it("the probe runs once; a failed probe selects no native engine", async () => {
    const f = shell({ speech_engine_info: () => ({ backend: "Cpu", threads: 4, loadedModel: null, modelsDir: "/m" }) });
    const e = createSpeechEngines(async () => f.s);
    expect(await Promise.all([e.kind(), e.kind()])).toEqual(["native", "native"]);
    expect(await e.modelManager()).toBe(await e.modelManager());
    expect(f.calls.filter(([c]) => c === "speech_engine_info")).toHaveLength(1);
    const broken = createSpeechEngines(async () => shell({ speech_engine_info: () => { throw "no"; } }).s);
    expect(await broken.kind()).toBe("wasm");
  });
});

describe("shared transcriber", () => {
  it("shares one initialisation, disposes the old model's, and forgets a failure", async () => {
    let present = false;
    const f = shell({ speech_engine_info: () => ({ backend: "Cpu", threads: 1 }), speech_model_present: () => present });
    const shared = new SharedTranscriber(createSpeechEngines(async () => f.s));
    await expect(shared.get("tiny.en-q5_1")).rejects.toThrow("not downloaded");
    present = true;
    const [a, b] = await Promise.all([shared.get("tiny.en-q5_1"), shared.get("tiny.en-q5_1")]);
    expect(a).toBe(b);
    const c = await shared.get("base.en-q5_1");
    expect(a.isReady()).toBe(false);
    expect(c.isReady()).toBe(true);
  });
});

describe("windowed transcription", () => {
  it("cuts 45 s into 30 s + 15 s and shifts the second window's segments by 30 s", async () => {
    const seen: number[] = [];
    const t = {
      transcribe: vi.fn(async (s: Float32Array | number[]): Promise<TranscriptionResult> => {
        seen.push(s.length);
        const ms = (s.length * 1000) / SPEECH_RATE;
        return { text: "w", segments: [{ text: " w ", startMs: 100, endMs: ms, isFinal: true }], durationMs: ms, processingMs: 1 };
      }),
    };
    const r = await transcribeInWindows(t, new Float32Array(45 * SPEECH_RATE));
    expect(seen).toEqual([30 * SPEECH_RATE, 15 * SPEECH_RATE]);
    expect(r.segments.map((s) => [s.startMs, s.endMs])).toEqual([[100, 30_000], [30_100, 45_000]]);
    expect(r.durationMs).toBe(45_000);
    expect(r.text).toBe("w w");
    expect(windows(new Float32Array(0))).toEqual([]);
  });
});

// A controller over fakes: the manager, the engine and the capture.
function controllerDeps(over: Partial<DictationDeps> & { downloaded?: boolean } = {}) {
  const transcribe = vi.fn(async (s: Float32Array | number[]): Promise<TranscriptionResult> => ({
    text: `n${s.length}`, segments: [{ text: `n${s.length}`, startMs: 0, endMs: 10, isFinal: true }], durationMs: 10, processingMs: 1,
  }));
  const captures: { resolve: () => void; samples: number }[] = [];
  const deps: DictationDeps = {
    manager: async () => ({ isDownloaded: async () => over.downloaded ?? true, download: async () => new Uint8Array() }) as never,
    shared: { get: async () => ({ transcribe }) as never },
    live: new LiveAvailability(async () => null),
    startLive: async () => { throw new Error("no live"); },
    capture: async () => {
      const c = { resolve: () => {}, samples: 16_000 };
      captures.push(c);
      return { rate: 16_000, seconds: () => 1, stop: () => ({ samples: new Float32Array(c.samples), rate: 16_000 }), cancel: () => {} };
    },
    resample: async (s) => s,
    ...over,
  };
  return { deps, transcribe, captures };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("dictation controller", () => {
  it("captures, transcribes and reports the result", async () => {
    const { deps } = controllerDeps();
    const c = new DictationController(deps, "tiny.en-q5_1");
    await settle();
    expect(c.snapshot().status).toBe("ready");
    await c.startListening();
    expect(c.snapshot().status).toBe("listening");
    const r = await c.stopListening();
    expect(r?.text).toBe("n16000");
    expect(c.snapshot()).toMatchObject({ status: "ready", windowsDone: 1, windowsTotal: 1 });
  });

  it("only the latest start counts: a cancelled start's capture never becomes listening", async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => { release = r; });
    const cancelled = vi.fn();
    const { deps } = controllerDeps({
      capture: async () => { await gate; return { rate: 16_000, seconds: () => 0, stop: () => ({ samples: new Float32Array(1), rate: 16_000 }), cancel: cancelled }; },
    });
    const c = new DictationController(deps, "tiny.en-q5_1");
    await settle();
    const first = c.startListening();
    await settle();
    c.cancel();
    release();
    await first;
    expect(cancelled).toHaveBeenCalledOnce();
    expect(c.snapshot().status).toBe("ready");
    expect(await c.stopListening()).toBeNull();
  });

  it("a check of the model that ends during a dictation leaves it listening", async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => { release = r; });
    let checks = 0;
    const { deps } = controllerDeps({
      // The first check (the controller's own, on creation) answers late.
      manager: async () => ({ isDownloaded: async () => { if (checks++ === 0) await gate; return true; } }) as never,
    });
    const c = new DictationController(deps, "tiny.en-q5_1");
    await c.startListening();
    expect(c.snapshot().status).toBe("listening");
    release();
    await settle();
    expect(c.snapshot().status).toBe("listening");
    expect((await c.stopListening())?.text).toBe("n16000");
    await c.refresh();
    expect(c.snapshot().status).toBe("ready");
  });

  it("a newer start ends the earlier capture; only its own audio is transcribed", async () => {
    const ended: number[] = [];
    let n = 0;
    const { deps } = controllerDeps({
      capture: async () => {
        const id = ++n;
        return { rate: 16_000, seconds: () => id, stop: () => ({ samples: new Float32Array(id * 100), rate: 16_000 }), cancel: () => ended.push(id) };
      },
    });
    const c = new DictationController(deps, "tiny.en-q5_1");
    await c.startListening();
    await c.startListening();
    expect(ended).toEqual([1]);
    expect((await c.stopListening())?.text).toBe("n200");
  });

  it.each([
    [Object.assign(new Error("Permission denied"), { name: "NotAllowedError" }), "Microphone access denied"],
    [new Error("no device"), "Failed to start: no device"],
  ])("a capture failure %s shows %s", async (err, text) => {
    const { deps } = controllerDeps({ capture: async () => { throw err; } });
    const c = new DictationController(deps, "tiny.en-q5_1");
    await c.startListening();
    expect(c.snapshot()).toMatchObject({ status: "error", error: text });
  });

  it("says 'Model download failed:' once, even when the native text says it too", async () => {
    const { deps } = controllerDeps({
      downloaded: false,
      manager: async () => ({ isDownloaded: async () => false, download: async () => { throw "model download failed: HTTP 404"; } }) as never,
    });
    const c = new DictationController(deps, "tiny.en-q5_1");
    await settle();
    expect(c.snapshot().status).toBe("needs-download");
    await c.downloadModel();
    expect(c.snapshot().error).toBe("Model download failed: HTTP 404");
    expect(stripDownloadPrefix("integrity check failed")).toBe("integrity check failed");
  });

  it("a start without the model asks for the download", async () => {
    const { deps } = controllerDeps({ downloaded: false });
    const c = new DictationController(deps, "tiny.en-q5_1");
    await c.startListening();
    expect(c.snapshot()).toMatchObject({ status: "needs-download", error: "Speech model not ready — download it first" });
  });
});

describe("recording transcripts", () => {
  it("goes through windows, trims, and disposes the transcriber; failures give none", async () => {
    const dispose = vi.fn();
    const t = {
      initialize: async () => {}, dispose,
      transcribe: async (s: Float32Array | number[]) => ({ text: "x", segments: [{ text: `p${s.length}`, startMs: 0, endMs: 1, isFinal: true }], durationMs: 1, processingMs: 1 }),
    };
    const deps = {
      manager: async () => ({ isDownloaded: async () => true }) as never,
      transcriber: async () => t as never,
      decode: async () => new Float32Array(31 * SPEECH_RATE),
    };
    expect(await transcribeRecording(new ArrayBuffer(1), deps)).toBe(`p${30 * SPEECH_RATE} p${SPEECH_RATE}`);
    expect(dispose).toHaveBeenCalledOnce();
    const failing = { ...deps, decode: async () => { throw new Error("bad audio"); } };
    expect(await transcribeRecording(new ArrayBuffer(1), failing)).toBeNull();
    expect(dispose).toHaveBeenCalledTimes(2);
  });
});
