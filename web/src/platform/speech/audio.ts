// Audio for the speech engine: 16 kHz mono samples, sent in windows the
// engine can take whole. whisper.cpp reads at most 30 s at a time; a longer
// capture is cut into windows and the segments of each are shifted by the
// window's start, so nothing before the last 30 s is lost.
import type { Segment, Transcriber, TranscribeOptions, TranscriptionResult } from "./native";

export const SPEECH_RATE = 16_000;
export const WINDOW_SECONDS = 30;
export const WINDOW_SAMPLES = WINDOW_SECONDS * SPEECH_RATE;

export interface OfflineContextFactory {
  (channels: number, length: number, rate: number): OfflineAudioContext;
}

const defaultOffline: OfflineContextFactory = (c, l, r) => new OfflineAudioContext(c, l, r);

// An offline rendering at 16 kHz of one channel.
export async function resampleTo16k(samples: Float32Array, rate: number, offline: OfflineContextFactory = defaultOffline): Promise<Float32Array> {
  if (samples.length === 0) return samples;
  if (rate === SPEECH_RATE) return samples;
  const length = Math.max(1, Math.ceil((samples.length * SPEECH_RATE) / rate));
  const ctx = offline(1, length, SPEECH_RATE);
  const buffer = ctx.createBuffer(1, samples.length, rate);
  buffer.getChannelData(0).set(samples);
  const source = ctx.createBufferSource();
  source.buffer = buffer;
  source.connect(ctx.destination);
  source.start();
  const rendered = await ctx.startRendering();
  return rendered.getChannelData(0).slice();
}

// A recording (any format the web view decodes), first channel at 16 kHz.
export async function decodeTo16k(bytes: ArrayBuffer, offline: OfflineContextFactory = defaultOffline): Promise<Float32Array> {
  const ctx = offline(1, 1, SPEECH_RATE);
  const decoded = await ctx.decodeAudioData(bytes);
  return resampleTo16k(decoded.getChannelData(0).slice(), decoded.sampleRate, offline);
}

export function windows(samples: Float32Array, size: number = WINDOW_SAMPLES): { offsetMs: number; samples: Float32Array }[] {
  const out: { offsetMs: number; samples: Float32Array }[] = [];
  for (let start = 0; start < samples.length; start += size) {
    out.push({ offsetMs: Math.round((start * 1000) / SPEECH_RATE), samples: samples.subarray(start, Math.min(samples.length, start + size)) });
  }
  return out;
}

// Each window in turn; `onWindow` sees the segments of one as soon as it is
// done, already shifted to the capture's time line.
export async function transcribeInWindows(
  t: Pick<Transcriber, "transcribe">, samples: Float32Array, options: TranscribeOptions = {},
  onWindow?: (segments: Segment[], done: number, total: number) => void, size: number = WINDOW_SAMPLES,
): Promise<TranscriptionResult> {
  const parts = windows(samples, size);
  const segments: Segment[] = [];
  let durationMs = 0;
  let processingMs = 0;
  for (const [i, w] of parts.entries()) {
    const r = await t.transcribe(w.samples, options);
    const shifted = r.segments.map((s) => ({ ...s, startMs: s.startMs + w.offsetMs, endMs: s.endMs + w.offsetMs }));
    segments.push(...shifted);
    durationMs += r.durationMs;
    processingMs += r.processingMs;
    onWindow?.(shifted, i + 1, parts.length);
  }
  const text = segments.map((s) => s.text.trim()).filter(Boolean).join(" ");
  return { text, segments, durationMs, processingMs };
}
