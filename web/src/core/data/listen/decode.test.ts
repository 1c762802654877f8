// A PCM WAV's length and peaks read straight from the file, a slice at a
// time, against peaksOf over the samples as the page's decoder scales them.
import { describe, expect, it } from "vitest";
import { decodeForLibrary, mpegFrameLength, peaksOf, wavLayout } from "./decode";

interface Form { tag: number; bits: number; channels: number; extensible?: boolean }

// A WAV of `frames` frames, with a LIST chunk of odd length before the data.
function wav(form: Form, frames: number, sample: (frame: number, channel: number) => number, rate = 22_050) {
  const width = form.bits / 8, block = width * form.channels;
  const fmtLen = form.extensible ? 40 : 16;
  const list = [..."LIST"].map((c) => c.charCodeAt(0)).concat([3, 0, 0, 0, 1, 2, 3, 0]);
  const size = 12 + 8 + fmtLen + list.length + 8 + frames * block;
  const b = new Uint8Array(size), v = new DataView(b.buffer);
  const text = (at: number, s: string) => { for (let i = 0; i < s.length; i++) b[at + i] = s.charCodeAt(i); };
  text(0, "RIFF"); v.setUint32(4, size - 8, true); text(8, "WAVE"); text(12, "fmt "); v.setUint32(16, fmtLen, true);
  v.setUint16(20, form.extensible ? 0xfffe : form.tag, true); v.setUint16(22, form.channels, true); v.setUint32(24, rate, true);
  v.setUint32(28, rate * block, true); v.setUint16(32, block, true); v.setUint16(34, form.bits, true);
  if (form.extensible) v.setUint16(20 + 24, form.tag, true);
  let at = 20 + fmtLen;
  b.set(list, at); at += list.length;
  text(at, "data"); v.setUint32(at + 4, frames * block, true); at += 8;
  const channels = Array.from({ length: form.channels }, () => new Float32Array(frames));
  for (let f = 0; f < frames; f++) for (let c = 0; c < form.channels; c++, at += width) {
    const x = sample(f, c);
    if (form.tag === 3) { v.setFloat32(at, x, true); channels[c][f] = Math.fround(x); continue; }
    const full = 2 ** (form.bits - 1), q = Math.max(-full, Math.min(full - 1, Math.round(x * full)));
    if (form.bits === 8) v.setUint8(at, q + 128);
    else if (form.bits === 16) v.setInt16(at, q, true);
    else if (form.bits === 24) { v.setUint8(at, q & 255); v.setUint8(at + 1, (q >> 8) & 255); v.setInt8(at + 2, q >> 16); }
    else v.setInt32(at, q, true);
    channels[c][f] = q / full;
  }
  return { bytes: b, buffer: { numberOfChannels: form.channels, length: frames, getChannelData: (c: number) => channels[c] } };
}

describe("PCM WAV read straight", () => {
  const wave = (f: number, c: number) => Math.sin(f / 37 + c) * (0.2 + 0.7 * ((f >> 10) % 5) / 4) * (c ? -1 : 1);
  it.each<[string, Form, number]>([
    ["8-bit mono", { tag: 1, bits: 8, channels: 1 }, 40_000],
    ["16-bit stereo", { tag: 1, bits: 16, channels: 2 }, 70_001],
    ["24-bit stereo", { tag: 1, bits: 24, channels: 2 }, 30_000],
    ["32-bit int, extensible", { tag: 1, bits: 32, channels: 2, extensible: true }, 20_000],
    ["32-bit float, two slices", { tag: 3, bits: 32, channels: 1 }, 300_000],
    ["fewer frames than peaks", { tag: 1, bits: 16, channels: 1 }, 300],
  ])("%s: the length and the peaks the decoder's samples give", async (_name, form, frames) => {
    const { bytes, buffer } = wav(form, frames, wave);
    const got = await decodeForLibrary(new Blob([bytes]));
    expect(got.duration).toBeCloseTo(frames / 22_050, 9);
    expect(got.peaks).toEqual(peaksOf(buffer));
  });

  it("a data chunk longer than the file is read to the file's last whole frame", () => {
    const { bytes } = wav({ tag: 1, bits: 16, channels: 2 }, 1000, wave);
    const cut = bytes.slice(0, bytes.length - 3);
    const layout = wavLayout(cut, cut.length);
    expect(layout).toMatchObject({ channels: 2, bits: 16, dataLength: 999 * 4 });
  });

  it.each([
    ["ADPCM", (b: Uint8Array) => { b[20] = 2; }],
    ["12-bit", (b: Uint8Array) => { b[34] = 12; }],
    ["no channels", (b: Uint8Array) => { b[22] = 0; }],
    ["not WAVE", (b: Uint8Array) => { b[8] = 0x41; }],
  ])("%s goes to the decoder", (_name, spoil) => {
    const { bytes } = wav({ tag: 1, bits: 16, channels: 1 }, 10, wave);
    spoil(bytes);
    expect(wavLayout(bytes, bytes.length)).toBeNull();
  });
});

describe("MPEG frame lengths", () => {
  it.each([
    ["MPEG-1 layer III 128 kbps 44.1 kHz", [0xff, 0xfb, 0x90, 0x00], 417],
    ["same, padded", [0xff, 0xfb, 0x92, 0x00], 418],
    ["MPEG-2 layer III 64 kbps 22.05 kHz", [0xff, 0xf3, 0x80, 0x00], 208],
    ["MPEG-1 layer II 192 kbps 48 kHz", [0xff, 0xfd, 0xa4, 0x00], 576],
    ["MPEG-1 layer I 384 kbps 32 kHz", [0xff, 0xff, 0xc8, 0x00], 576],
    ["free bitrate", [0xff, 0xfb, 0x00, 0x00], 0],
    ["reserved rate", [0xff, 0xfb, 0x9c, 0x00], 0],
    ["no sync", [0xff, 0x1b, 0x90, 0x00], 0],
  ])("%s", (_name, header, want) => {
    expect(mpegFrameLength(Uint8Array.from(header), 0)).toBe(want);
  });
});
