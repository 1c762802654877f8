// What Listen learns from the sound itself: the length of the decoded audio
// (a media element misreports recordings' lengths) and the waveform peaks,
// and the tags of imported files.
import type { Decoded, Tags } from "./types";

export const PEAK_COUNT = 512;

interface Channels { numberOfChannels: number; length: number; getChannelData(channel: number): Float32Array }

// The loudest sample of each of `count` equal slices over all channels,
// rounded to three places: what the waveform draws.
export function peaksOf(buffer: Channels, count = PEAK_COUNT): number[] {
  const n = buffer.length;
  if (n === 0) return [];
  const slices = Math.min(count, n);
  const out = new Float32Array(slices);
  for (let c = 0; c < buffer.numberOfChannels; c++) {
    const data = buffer.getChannelData(c);
    for (let i = 0; i < slices; i++) {
      const from = Math.floor((i * n) / slices), to = Math.floor(((i + 1) * n) / slices);
      let m = out[i];
      for (let j = from; j < to; j++) {
        const v = data[j];
        if (v > m) m = v;
        else if (-v > m) m = -v;
      }
      out[i] = m;
    }
  }
  return Array.from(out, (v) => Math.round(Math.min(1, v) * 1000) / 1000);
}

// Decodes with the page's own decoder; throws when the bytes are no sound
// it can decode.
export async function decodeSound(bytes: Uint8Array): Promise<AudioBuffer> {
  const ctx = new OfflineAudioContext(1, 1, 44_100);
  return ctx.decodeAudioData(bytes.slice().buffer);
}

export async function decodeForLibrary(bytes: Uint8Array): Promise<Decoded> {
  const buffer = await decodeSound(bytes);
  return { duration: buffer.duration, peaks: peaksOf(buffer) };
}

const text = (v: unknown) => (typeof v === "string" && v.trim() ? v.trim() : undefined);
const whole = (v: unknown) => (typeof v === "number" && Number.isInteger(v) && v >= 0 ? v : undefined);

// The tags music-metadata reads (ID3, MP4, Vorbis comments, FLAC and
// others); none when the file has none it understands.
export async function readTags(bytes: Uint8Array, mediaType: string): Promise<Tags> {
  const { parseBuffer } = await import("music-metadata");
  try {
    const { common } = await parseBuffer(bytes, { mimeType: mediaType, size: bytes.length }, { duration: false, skipPostHeaders: true });
    const picture = common.picture?.[0];
    const bpm = typeof common.bpm === "number" && Number.isFinite(common.bpm) && common.bpm > 0 ? common.bpm : undefined;
    return {
      title: text(common.title), artist: text(common.artist), album: text(common.album), albumArtist: text(common.albumartist),
      discNumber: whole(common.disk?.no), trackNumber: whole(common.track?.no), bpm,
      artwork: picture ? { bytes: new Uint8Array(picture.data), mediaType: picture.format || "image/jpeg" } : undefined,
    };
  } catch {
    return {};
  }
}
