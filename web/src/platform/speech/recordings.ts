// The transcript of a finished recording (a voice note, a voice message)
// made on the device. A recording of any length goes through in windows of
// 30 s, so an hour never becomes one enormous request.
import { savedSpeechModel } from "./catalogue";
import { decodeTo16k, transcribeInWindows } from "./audio";
import type { ModelManager, Transcriber } from "./native";
import { log } from "../log";

export interface RecordingDeps {
  manager: () => Promise<ModelManager>;
  transcriber: (modelId: string) => Promise<Transcriber>;
  decode: (bytes: ArrayBuffer) => Promise<Float32Array>;
}

// The trimmed text, or null when there is none or anything failed (the
// recording is then kept without a transcript).
export async function transcribeRecording(bytes: ArrayBuffer, deps: RecordingDeps, modelId = savedSpeechModel()): Promise<string | null> {
  let t: Transcriber | undefined;
  try {
    if (!(await (await deps.manager()).isDownloaded(modelId))) return null;
    t = await deps.transcriber(modelId);
    await t.initialize();
    const samples = await deps.decode(bytes);
    const r = await transcribeInWindows(t, samples, { language: "en" });
    const text = r.text.trim();
    return text === "" ? null : text;
  } catch (e) {
    log.warn("[speech] Could not transcribe the recording:", e);
    return null;
  } finally {
    t?.dispose();
  }
}

export const recordingDecoder = (bytes: ArrayBuffer) => decodeTo16k(bytes);
