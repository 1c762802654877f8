// What Listen learns from the sound itself: the length of the decoded audio
// (a media element misreports recordings' lengths) and the waveform peaks,
// and the tags of imported files.
import { sniffAudio } from "./library";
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

// Up to this size a sound is decoded whole. Past it, whole decoding holds
// the decoded samples at once (a 60 MB MP3 is over a gigabyte of them), so
// a PCM WAV is read straight and an MP3 or FLAC is decoded a stretch at a
// time; other large formats are still decoded whole.
export const WHOLE_DECODE_LIMIT = 16 << 20;
const STRETCH = 1 << 20;
const READ = 1 << 20;

export async function decodeForLibrary(sound: Blob, options: { wholeLimit?: number; stretch?: number } = {}): Promise<Decoded> {
  const head = new Uint8Array(await sound.slice(0, 65_536).arrayBuffer());
  const wav = wavLayout(head, sound.size);
  if (wav) return wavPeaks(sound, wav);
  if (sound.size > (options.wholeLimit ?? WHOLE_DECODE_LIMIT)) {
    const stretch = options.stretch ?? STRETCH;
    const type = sniffAudio(head);
    if (type === "audio/mpeg") return stretches(mpegStretches(sound, head, stretch));
    if (type === "audio/flac") {
      const prefix = flacPrefix(head);
      if (prefix) return stretches(flacStretches(sound, prefix, stretch));
    }
  }
  const buffer = await decodeSound(new Uint8Array(await sound.arrayBuffer()));
  return { duration: buffer.duration, peaks: peaksOf(buffer) };
}

// --- PCM WAV, read straight --------------------------------------------

interface WavLayout { format: "int" | "float"; bits: number; channels: number; rate: number; dataStart: number; dataLength: number }

const ascii4 = (b: Uint8Array, at: number) => String.fromCharCode(b[at], b[at + 1], b[at + 2], b[at + 3]);

// The PCM layout of a RIFF WAVE whose data chunk starts within the head;
// null for anything else (compressed WAVs go to the decoder).
export function wavLayout(head: Uint8Array, size: number): WavLayout | null {
  if (head.length < 12 || ascii4(head, 0) !== "RIFF" || ascii4(head, 8) !== "WAVE") return null;
  const v = new DataView(head.buffer, head.byteOffset, head.byteLength);
  let fmt: Omit<WavLayout, "dataStart" | "dataLength"> | null = null;
  for (let at = 12; at + 8 <= head.length;) {
    const id = ascii4(head, at), len = v.getUint32(at + 4, true);
    if (id === "fmt " && at + 8 + 16 <= head.length) {
      let tag = v.getUint16(at + 8, true);
      if (tag === 0xfffe && len >= 40 && at + 8 + 26 <= head.length) tag = v.getUint16(at + 8 + 24, true);
      const channels = v.getUint16(at + 10, true), rate = v.getUint32(at + 12, true), bits = v.getUint16(at + 22, true);
      const ok = channels > 0 && rate > 0 && ((tag === 1 && [8, 16, 24, 32].includes(bits)) || (tag === 3 && bits === 32));
      if (!ok) return null;
      fmt = { format: tag === 3 ? "float" : "int", bits, channels, rate };
    } else if (id === "data") {
      if (!fmt) return null;
      const start = at + 8;
      const block = fmt.channels * (fmt.bits / 8);
      const length = Math.min(len, size - start);
      return { ...fmt, dataStart: start, dataLength: length - (length % block) };
    }
    at += 8 + len + (len & 1);
  }
  return null;
}

async function wavPeaks(sound: Blob, w: WavLayout): Promise<Decoded> {
  const width = w.bits / 8, block = width * w.channels;
  const frames = w.dataLength / block;
  const peaks = new PeakSlices(frames);
  const read = READ - (READ % block);
  for (let at = 0; at < w.dataLength; at += read) {
    const bytes = new Uint8Array(await sound.slice(w.dataStart + at, w.dataStart + Math.min(w.dataLength, at + read)).arrayBuffer());
    const v = new DataView(bytes.buffer);
    const n = bytes.length / block;
    let frame = at / block;
    for (let i = 0; i < n; i++, frame++) {
      let m = 0;
      for (let c = 0, o = i * block; c < w.channels; c++, o += width) {
        const s = sampleAt(v, o, w);
        const a = s < 0 ? -s : s;
        if (a > m) m = a;
      }
      peaks.add(frame, m);
    }
  }
  return { duration: frames / w.rate, peaks: peaks.done() };
}

// A sample as the decoder scales it: integers over 2^(bits-1), 8-bit
// unsigned around 128.
function sampleAt(v: DataView, o: number, w: WavLayout): number {
  if (w.format === "float") return v.getFloat32(o, true);
  switch (w.bits) {
    case 8: return (v.getUint8(o) - 128) / 128;
    case 16: return v.getInt16(o, true) / 32_768;
    case 24: return ((v.getInt8(o + 2) << 16) | (v.getUint8(o + 1) << 8) | v.getUint8(o)) / 8_388_608;
    default: return v.getInt32(o, true) / 2_147_483_648;
  }
}

// The loudest sample of each of PEAK_COUNT equal slices of a known number
// of frames, taken frame by frame; slices bounded as peaksOf bounds them.
class PeakSlices {
  private readonly out: Float32Array;
  private slice = 0;
  private next: number;
  constructor(private readonly frames: number, private readonly count = Math.min(PEAK_COUNT, frames)) {
    this.out = new Float32Array(this.count);
    this.next = this.count ? Math.floor(frames / this.count) : 0;
  }
  add(frame: number, level: number) {
    while (frame >= this.next && this.slice < this.count - 1) this.next = Math.floor(((++this.slice + 1) * this.frames) / this.count);
    if (level > this.out[this.slice]) this.out[this.slice] = level;
  }
  done(): number[] {
    return Array.from(this.out, (v) => Math.round(Math.min(1, v) * 1000) / 1000);
  }
}

// --- Decoding a stretch at a time ----------------------------------------

// Levels of bins of up to BIN frames (each bin within one stretch),
// gathered while the length is not known yet; at the end every slice takes
// the loudest bin that overlaps it.
const BIN = 256;

// A stretch to decode, and how much of what it decodes to leads in (frames
// at the sound's own rate) and is dropped.
interface Stretch { bytes: Uint8Array; skip: { frames: number; rate: number } | null }

async function stretches(parts: AsyncIterable<Stretch>): Promise<Decoded> {
  const ctx = new OfflineAudioContext(1, 1, 44_100);
  let levels = new Float32Array(4096), starts = new Float64Array(4096);
  let used = 0, frames = 0, rate = 44_100, decoded = 0;
  for await (const { bytes, skip } of parts) {
    let buffer: AudioBuffer;
    try {
      buffer = await ctx.decodeAudioData(bytes.buffer as ArrayBuffer);
    } catch (e) {
      // A stretch past the first that holds no whole frame (a trailing tag).
      if (decoded) continue;
      throw e;
    }
    decoded++;
    rate = buffer.sampleRate;
    const from = skip ? Math.min(buffer.length, Math.round((skip.frames * rate) / skip.rate)) : 0;
    const n = buffer.length - from, need = used + Math.ceil(n / BIN);
    if (need > levels.length) {
      const size = Math.max(need, levels.length * 2);
      const l = new Float32Array(size), st = new Float64Array(size);
      l.set(levels.subarray(0, used)); st.set(starts.subarray(0, used));
      levels = l; starts = st;
    }
    for (let b = 0; b * BIN < n; b++) starts[used + b] = frames + b * BIN;
    for (let c = 0; c < buffer.numberOfChannels; c++) {
      const data = buffer.getChannelData(c).subarray(from);
      for (let b = 0; b * BIN < n; b++) {
        let m = levels[used + b];
        for (let j = b * BIN, end = Math.min(n, j + BIN); j < end; j++) {
          const v = data[j];
          if (v > m) m = v;
          else if (-v > m) m = -v;
        }
        levels[used + b] = m;
      }
    }
    used = need;
    frames += n;
  }
  const count = Math.min(PEAK_COUNT, frames), out = new Float32Array(count);
  const sliceStart = (i: number) => Math.floor((i * frames) / count);
  for (let b = 0, i = 0; b < used; b++) {
    const from = starts[b], to = b + 1 < used ? starts[b + 1] : frames;
    while (i + 1 < count && sliceStart(i + 1) <= from) i++;
    for (let k = i; k < count && sliceStart(k) < to; k++) if (levels[b] > out[k]) out[k] = levels[b];
  }
  return { duration: frames / rate, peaks: Array.from(out, (v) => Math.round(Math.min(1, v) * 1000) / 1000) };
}

// MPEG audio cut at frame boundaries, so no frame is split between two
// stretches: frames are walked by their headers' lengths.
const MPEG_RATES = [[11_025, 12_000, 8_000], [0, 0, 0], [22_050, 24_000, 16_000], [44_100, 48_000, 32_000]];
const MPEG_BITRATES: Record<string, number[]> = {
  "1-1": [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
  "1-2": [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
  "1-3": [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
  "2-1": [0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256],
  "2-2": [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
};

// The length of the MPEG audio frame whose header starts at b[at], or 0.
export function mpegFrameLength(b: Uint8Array, at: number): number {
  if (at + 4 > b.length || b[at] !== 0xff || (b[at + 1] & 0xe0) !== 0xe0) return 0;
  const version = (b[at + 1] >> 3) & 3, layer = 4 - ((b[at + 1] >> 1) & 3);
  const bitrateIndex = b[at + 2] >> 4, rateIndex = (b[at + 2] >> 2) & 3, pad = (b[at + 2] >> 1) & 1;
  if (version === 1 || layer === 4 || bitrateIndex === 0 || bitrateIndex === 15 || rateIndex === 3) return 0;
  const rate = MPEG_RATES[version][rateIndex];
  const table = version === 3 ? `1-${layer}` : `2-${layer === 1 ? 1 : 2}`;
  const bitrate = MPEG_BITRATES[table][bitrateIndex] * 1000;
  if (layer === 1) return (Math.floor((12 * bitrate) / rate) + pad) * 4;
  const perFrame = layer === 3 && version !== 3 ? 72 : 144;
  return Math.floor((perFrame * bitrate) / rate) + pad;
}

function firstFrame(b: Uint8Array): number {
  for (let i = 0; i + 4 <= b.length; i++) {
    const len = mpegFrameLength(b, i);
    if (len && (i + len + 4 > b.length || mpegFrameLength(b, i + len))) return i;
  }
  return -1;
}

// Samples per frame: layer I 384, layer II 1152, layer III 1152 (MPEG-1)
// or 576 (MPEG-2 and 2.5); and the frame's sample rate.
function mpegFrameSamples(b: Uint8Array, at: number): { samples: number; rate: number } {
  const version = (b[at + 1] >> 3) & 3, layer = 4 - ((b[at + 1] >> 1) & 3);
  return { samples: layer === 1 ? 384 : layer === 3 && version !== 3 ? 576 : 1152, rate: MPEG_RATES[version][(b[at + 2] >> 2) & 3] };
}

// Each stretch after the first starts LEAD frames early: a layer III frame
// may take its data from up to 511 bytes of the frames before it, and the
// first frames a decoder starts on come out attenuated (their windows
// overlap the frame before; two lead frames still left a dip in the tests'
// tone). What the lead frames decode to is dropped again.
const LEAD = 3;

async function* mpegStretches(sound: Blob, head: Uint8Array, stretch: number): AsyncGenerator<Stretch> {
  // Past an ID3v2 tag, its size syncsafe in bytes 6-9.
  let at = 0;
  if (head[0] === 0x49 && head[1] === 0x44 && head[2] === 0x33)
    at = 10 + ((head[6] & 127) << 21 | (head[7] & 127) << 14 | (head[8] & 127) << 7 | (head[9] & 127)) + (head[5] & 0x10 ? 10 : 0);
  let lead: number[] = [];
  while (at < sound.size) {
    const back = lead.reduce((n, l) => n + l, 0);
    const bytes = new Uint8Array(await sound.slice(at - back, Math.min(sound.size, at + stretch + 8_192)).arrayBuffer());
    // The first frame header in the read that a second one follows (bytes
    // between frames are skipped), then whole frames up to the stretch.
    const i = back ? 0 : firstFrame(bytes);
    if (i < 0) return;
    let end = back ? back : i;
    const lengths: number[] = [];
    for (let len = mpegFrameLength(bytes, end); len && end + len <= bytes.length && end - i < stretch + back; len = mpegFrameLength(bytes, end)) {
      lengths.push(len);
      end += len;
    }
    if (end === (back ? back : i)) return;
    const { samples, rate } = mpegFrameSamples(bytes, i);
    yield { bytes: bytes.slice(i, end), skip: { frames: lead.length * samples, rate } };
    lead = lengths.slice(-LEAD);
    at += end - back;
  }
}

// A FLAC stream's marker and metadata blocks: each stretch is decoded with
// them in front, its frames found by the decoder's own sync.
export function flacPrefix(head: Uint8Array): Uint8Array | null {
  if (ascii4(head, 0) !== "fLaC") return null;
  for (let at = 4; at + 4 <= head.length;) {
    const last = head[at] & 0x80, len = (head[at + 1] << 16) | (head[at + 2] << 8) | head[at + 3];
    at += 4 + len;
    if (last) return at <= head.length ? head.slice(0, at) : null;
  }
  return null;
}

// A frame header at b[at]: the sync code, then the fields up to the header's
// CRC-8, which must match (a sync code alone turns up inside frame data).
export function isFlacFrameHeader(b: Uint8Array, at: number): boolean {
  if (b[at] !== 0xff || (b[at + 1] & 0xfe) !== 0xf8 || at + 6 > b.length) return false;
  const sizeCode = b[at + 2] >> 4, rateCode = b[at + 2] & 15;
  if (sizeCode === 0 || rateCode === 15 || (b[at + 3] >> 4) > 10 || ((b[at + 3] >> 1) & 7) === 3 || ((b[at + 3] >> 1) & 7) === 7) return false;
  // The frame or sample number, UTF-8 coded in 1 to 7 bytes.
  let i = at + 4;
  const lead = b[i];
  const extra = lead < 0x80 ? 0 : lead >= 0xfe ? 6 : lead >= 0xfc ? 5 : lead >= 0xf8 ? 4 : lead >= 0xf0 ? 3 : lead >= 0xe0 ? 2 : lead >= 0xc0 ? 1 : -1;
  if (extra < 0) return false;
  i += 1 + extra;
  i += sizeCode === 6 ? 1 : sizeCode === 7 ? 2 : 0;
  i += rateCode === 12 ? 1 : rateCode === 13 || rateCode === 14 ? 2 : 0;
  if (i >= b.length) return false;
  let crc = 0;
  for (let j = at; j < i; j++) {
    crc ^= b[j];
    for (let k = 0; k < 8; k++) crc = crc & 0x80 ? ((crc << 1) ^ 0x07) & 0xff : (crc << 1) & 0xff;
  }
  return crc === b[i];
}

async function* flacStretches(sound: Blob, prefix: Uint8Array, stretch: number): AsyncGenerator<Stretch> {
  let carry = new Uint8Array(0);
  for (let at = prefix.length; at < sound.size; at += stretch) {
    const read = new Uint8Array(await sound.slice(at, Math.min(sound.size, at + stretch)).arrayBuffer());
    const bytes = carry.length ? join(carry, read) : read;
    // Up to the last frame header in the stretch: the frame it starts goes
    // with the next one.
    let cut = bytes.length;
    if (at + stretch < sound.size) {
      for (let i = bytes.length - 2; i > 0; i--) if (isFlacFrameHeader(bytes, i)) { cut = i; break; }
    }
    carry = bytes.slice(cut);
    yield { bytes: join(prefix, bytes.subarray(0, cut)), skip: null };
  }
  if (carry.length) yield { bytes: join(prefix, carry), skip: null };
}

function join(a: Uint8Array, b: Uint8Array): Uint8Array {
  const out = new Uint8Array(a.length + b.length);
  out.set(a);
  out.set(b, a.length);
  return out;
}

const text = (v: unknown) => (typeof v === "string" && v.trim() ? v.trim() : undefined);
const whole = (v: unknown) => (typeof v === "number" && Number.isInteger(v) && v >= 0 ? v : undefined);

// The tags music-metadata reads (ID3, MP4, Vorbis comments, FLAC and
// others); none when the file has none it understands.
// The file is read in slices as the reader asks for them, never whole.
export async function readTags(sound: Blob, mediaType: string): Promise<Tags> {
  const { parseBlob } = await import("music-metadata");
  try {
    const typed = sound.type === mediaType ? sound : new Blob([sound], { type: mediaType });
    const { common } = await parseBlob(typed, { duration: false, skipPostHeaders: true });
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
