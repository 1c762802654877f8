// The speech models every runtime knows, and the saved choice among them.
// The download address and the three pinned digests are settings: a device
// may point them elsewhere (a mirror, a test server) through local storage.
import { readLocal, writeLocal } from "../storage";
import { SPEECH_MODEL_KEY, SPEECH_MODEL_BASE_URL_KEY, SPEECH_MODEL_DIGESTS_KEY } from "../keys";

export type ModelQuality = "basic" | "good" | "great" | "excellent";

export interface ModelDescription {
  id: string;
  name: string;
  sizeMB: number;
  language: "en" | "multilingual";
  quantized: boolean;
  quality: ModelQuality;
}

export interface CatalogueEntry extends ModelDescription {
  filename: string;
  url: string;
  sha256?: string;
}

// The argument of a native download; sha256 only for a pinned model.
export interface ModelSpec {
  id: string;
  url: string;
  sha256?: string;
  filename: string;
}

export const DEFAULT_SPEECH_MODEL = "base.en-q5_1";
export const SPEECH_MODEL_CHANGED_EVENT = "fg:speech-model-changed";
export const DEFAULT_MODEL_BASE_URL = "https://releases.ferngrove.app/whisper/v1";
export const PINNED_MODELS = ["tiny.en-q5_1", "base.en-q5_1", "small.en-q5_1"] as const;

// The published files' SHA-256 values. A device setting replaces them (all
// three at once); an entry left null downloads without a pin.
export const DEFAULT_PINNED_DIGESTS: Readonly<Record<(typeof PINNED_MODELS)[number], string | null>> = {
  "tiny.en-q5_1": null,
  "base.en-q5_1": null,
  "small.en-q5_1": null,
};

type Row = [id: string, name: string, sizeMB: number, language: "en" | "multilingual", quantized: boolean, quality: ModelQuality];
const ROWS: readonly Row[] = [
  ["tiny.en", "Tiny English", 75, "en", false, "basic"],
  ["tiny", "Tiny Multilingual", 75, "multilingual", false, "basic"],
  ["base.en", "Base English", 142, "en", false, "good"],
  ["base", "Base Multilingual", 142, "multilingual", false, "good"],
  ["small.en", "Small English", 466, "en", false, "great"],
  ["small", "Small Multilingual", 466, "multilingual", false, "great"],
  ["tiny.en-q5_1", "Tiny English (Q5)", 31, "en", true, "basic"],
  ["tiny-q5_1", "Tiny Multilingual (Q5)", 31, "multilingual", true, "basic"],
  ["base.en-q5_1", "Base English (Q5)", 57, "en", true, "good"],
  ["base-q5_1", "Base Multilingual (Q5)", 57, "multilingual", true, "good"],
  ["small.en-q5_1", "Small English (Q5)", 182, "en", true, "great"],
  ["small-q5_1", "Small Multilingual (Q5)", 182, "multilingual", true, "great"],
  ["medium.en-q5_0", "Medium English (Q5)", 515, "en", true, "excellent"],
  ["medium-q5_0", "Medium Multilingual (Q5)", 515, "multilingual", true, "excellent"],
  ["large-q5_0", "Large Multilingual (Q5)", 1030, "multilingual", true, "excellent"],
];

const HEX64 = /^[0-9a-f]{64}$/;

export function modelBaseUrl(): string {
  const set = readLocal(SPEECH_MODEL_BASE_URL_KEY)?.trim();
  return (set ? set : DEFAULT_MODEL_BASE_URL).replace(/\/+$/, "");
}

// A malformed setting is ignored as a whole, never half applied.
export function pinnedDigests(): Record<string, string | null> {
  const out: Record<string, string | null> = { ...DEFAULT_PINNED_DIGESTS };
  const text = readLocal(SPEECH_MODEL_DIGESTS_KEY);
  if (!text) return out;
  try {
    const set = JSON.parse(text) as unknown;
    if (typeof set !== "object" || set === null) return out;
    const values = PINNED_MODELS.map((id) => (set as Record<string, unknown>)[id]);
    if (!values.every((v) => v === null || (typeof v === "string" && HEX64.test(v)))) return out;
    PINNED_MODELS.forEach((id, i) => { out[id] = values[i] as string | null; });
  } catch { /* not JSON: the defaults hold */ }
  return out;
}

export function catalogue(): CatalogueEntry[] {
  const base = modelBaseUrl();
  const digests = pinnedDigests();
  return ROWS.map(([id, name, sizeMB, language, quantized, quality]) => {
    const filename = `ggml-${id}.bin`;
    const entry: CatalogueEntry = { id, name, sizeMB, language, quantized, quality, filename, url: `${base}/${filename}` };
    const pin = digests[id];
    if (pin) entry.sha256 = pin;
    return entry;
  });
}

export function catalogueEntry(id: string): CatalogueEntry | undefined {
  return catalogue().find((e) => e.id === id);
}

export function describeModel(e: CatalogueEntry): ModelDescription {
  return { id: e.id, name: e.name, sizeMB: e.sizeMB, language: e.language, quantized: e.quantized, quality: e.quality };
}

export function modelSpec(e: CatalogueEntry): ModelSpec {
  const spec: ModelSpec = { id: e.id, url: e.url, filename: e.filename };
  if (e.sha256) spec.sha256 = e.sha256;
  return spec;
}

export function savedSpeechModel(): string {
  return readLocal(SPEECH_MODEL_KEY) || DEFAULT_SPEECH_MODEL;
}

export function saveSpeechModel(modelId: string): void {
  writeLocal(SPEECH_MODEL_KEY, modelId);
  if (typeof window !== "undefined") window.dispatchEvent(new CustomEvent(SPEECH_MODEL_CHANGED_EVENT, { detail: { modelId } }));
}
