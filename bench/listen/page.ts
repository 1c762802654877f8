// Listen's measures in the page: the waveform peaks of a 10-minute stereo
// track against decoding it alone, and the library's order of 20,000
// tracks against one sort on a precomputed key.
import { decodeForLibrary } from "../../web/src/core/data/listen/decode";
import { libraryEntries, normalKey } from "../../web/src/core/data/listen/library";
import { emptyPart } from "../../web/src/core/data/listen/part";
import type { AudioFile } from "../../web/src/core/data/listen/types";

const median = (xs: number[]) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

function wav(seconds: number, rate = 44_100): Uint8Array {
  const frames = seconds * rate, bytes = new Uint8Array(44 + frames * 4);
  const v = new DataView(bytes.buffer);
  const text = (at: number, s: string) => { for (let i = 0; i < s.length; i++) bytes[at + i] = s.charCodeAt(i); };
  text(0, "RIFF"); v.setUint32(4, 36 + frames * 4, true); text(8, "WAVE"); text(12, "fmt ");
  v.setUint32(16, 16, true); v.setUint16(20, 1, true); v.setUint16(22, 2, true); v.setUint32(24, rate, true);
  v.setUint32(28, rate * 4, true); v.setUint16(32, 4, true); v.setUint16(34, 16, true); text(36, "data"); v.setUint32(40, frames * 4, true);
  for (let i = 0; i < frames; i++) {
    const s = Math.round(Math.sin(i * 0.0627) * 12_000 * (1 + Math.sin(i / 50_000)) / 2);
    v.setInt16(44 + i * 4, s, true);
    v.setInt16(46 + i * 4, -s, true);
  }
  return bytes;
}

async function peaks(rounds = 5) {
  const bytes = wav(600);
  const ratios: number[] = [], ours: number[] = [], anchor: number[] = [];
  for (let r = 0; r < rounds + 1; r++) {
    let t = performance.now();
    await new OfflineAudioContext(1, 1, 44_100).decodeAudioData(bytes.slice().buffer);
    const a = performance.now() - t;
    t = performance.now();
    await decodeForLibrary(new Blob([bytes]));
    const o = performance.now() - t;
    if (r === 0) continue;
    anchor.push(a); ours.push(o); ratios.push(o / a);
  }
  return { bytes: bytes.length, ours: median(ours), anchor: median(anchor), ratio: median(ratios) };
}

function library(n = 20_000): AudioFile[] {
  let seed = 7;
  const rnd = () => (seed = (seed * 1_103_515_245 + 12_345) % 2_147_483_648) / 2_147_483_648;
  const words = ["Blue", "Hour", "Café", "Nights", "Élan", "River", "Stone", "Glass", "Morning", "Echo"];
  const files: AudioFile[] = [];
  for (let i = 0; i < n; i++) {
    const album = rnd() < 0.8 ? `${words[Math.floor(rnd() * 10)]} ${words[Math.floor(rnd() * 10)]} ${Math.floor(rnd() * 300)}` : null;
    const at = new Date(Date.UTC(2024, 0, 1) + Math.floor(rnd() * 9e10)).toISOString();
    files.push({
      id: `f${i}`, title: `Track ${Math.floor(rnd() * 20)}`, profileId: "human", createdAt: at, updatedAt: at, tagIds: [],
      audio: { ...emptyPart("track"), album, albumArtist: rnd() < 0.5 ? `Artist ${Math.floor(rnd() * 40)}` : null,
        trackNumber: rnd() < 0.9 ? Math.floor(rnd() * 20) + 1 : null, discNumber: rnd() < 0.3 ? 2 : null },
    });
  }
  return files;
}

function order(rounds = 15) {
  const files = library();
  // The anchor: each file's key made beforehand, then one sort by it.
  const keyed = files.map((f) => ({ f, key: `${normalKey(f.audio.albumArtist)}\u0000${normalKey(f.audio.album)}\u0000${f.createdAt}` }));
  const ratios: number[] = [], ours: number[] = [], anchor: number[] = [];
  let entries = 0;
  for (let r = 0; r < rounds + 2; r++) {
    const copy = keyed.slice();
    let t = performance.now();
    copy.sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
    const a = performance.now() - t;
    t = performance.now();
    entries = libraryEntries(files).length;
    const o = performance.now() - t;
    if (r < 2) continue;
    anchor.push(a); ours.push(o); ratios.push(o / a);
  }
  return { tracks: files.length, entries, ours: median(ours), anchor: median(anchor), ratio: median(ratios) };
}

(window as unknown as { runListenBench: () => Promise<unknown> }).runListenBench = async () => ({ peaks: await peaks(), order: order() });
