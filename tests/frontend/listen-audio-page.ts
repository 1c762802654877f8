// The mixer's sound as OfflineAudioContext renders it, measured: the
// crossfader's levels, the EQ bands' gains by a DFT at chosen frequencies,
// deck B played at the matched pitch, and every soundscape making sound.
import { matchPitch, newMix, renderMix, type Mix } from "../../web/src/core/data/listen/mix";
import { SOUNDSCAPES, startSoundscape } from "../../web/src/features/listen/soundscapes";
import { decodeForLibrary, decodeSound, peaksOf } from "../../web/src/core/data/listen/decode";

const RATE = 44_100;

function sines(freqs: number[], seconds: number, amplitude = 0.2): AudioBuffer {
  const ctx = new OfflineAudioContext(1, 1, RATE);
  const b = ctx.createBuffer(1, Math.floor(seconds * RATE), RATE);
  const d = b.getChannelData(0);
  for (let i = 0; i < d.length; i++) d[i] = freqs.reduce((s, f) => s + amplitude * Math.sin((2 * Math.PI * f * i) / RATE), 0);
  return b;
}

const rms = (b: AudioBuffer, from = 0.2) => {
  const d = b.getChannelData(0);
  let s = 0, n = 0;
  for (let i = Math.floor(from * RATE); i < d.length; i++) { s += d[i] * d[i]; n++; }
  return Math.sqrt(s / Math.max(1, n));
};

// The magnitude at `freq` over a whole number of its periods, past the filters' settling.
function magnitude(b: AudioBuffer, freq: number): number {
  const d = b.getChannelData(0);
  const start = Math.floor(0.3 * RATE);
  const n = Math.floor(Math.floor((d.length - start) * freq / RATE) * RATE / freq);
  let re = 0, im = 0;
  for (let i = 0; i < n; i++) {
    const a = (2 * Math.PI * freq * i) / RATE;
    re += d[start + i] * Math.cos(a);
    im -= d[start + i] * Math.sin(a);
  }
  return (2 * Math.sqrt(re * re + im * im)) / n;
}

// The strongest of the candidate frequencies.
const dominant = (b: AudioBuffer, candidates: number[]) => candidates.reduce((best, f) => (magnitude(b, f) > magnitude(b, best) ? f : best));

const mixWith = (patch: (m: Mix) => void) => { const m = newMix(); patch(m); return m; };

// A long sound is read a stretch at a time: tiny stretches here, against
// the page's decoder given the whole file.
async function stretched(fixtures: Record<string, string>) {
  const out: Record<string, { whole: { duration: number; peaks: number[] }; read: { duration: number; peaks: number[] } }> = {};
  for (const [name, b64] of Object.entries(fixtures)) {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const buffer = await decodeSound(bytes);
    out[name] = {
      whole: { duration: buffer.duration, peaks: peaksOf(buffer) },
      read: await decodeForLibrary(new Blob([bytes]), { wholeLimit: 0, stretch: 8_192 }),
    };
  }
  return out;
}

async function run(fixtures: Record<string, string>) {
  const out: Record<string, unknown> = { stretched: await stretched(fixtures) };
  const tone = sines([440], 1);
  const levels: Record<string, [number, number]> = {};
  const alone = rms(tone, 0.2);
  for (const x of [-1, 0, 1]) {
    const a = rms(await renderMix(mixWith((m) => { m.crossfader = x; }), { A: tone }, 1));
    const b = rms(await renderMix(mixWith((m) => { m.crossfader = x; }), { B: tone }, 1));
    // Each deck's level against its track played straight.
    levels[String(x)] = [a / alone, b / alone];
  }
  out.levels = levels;

  const freqs = [40, 1000, 16000];
  const probe = sines(freqs, 1.5, 0.1);
  const base = await renderMix(newMix(), { A: probe }, 1.5);
  const gains: Record<string, number[]> = {};
  for (const [name, eq] of [["low+6", { low: 6, mid: 0, high: 0 }], ["mid-9", { low: 0, mid: -9, high: 0 }], ["high+12", { low: 0, mid: 0, high: 12 }], ["all-12", { low: -12, mid: -12, high: -12 }]] as const) {
    const r = await renderMix(mixWith((m) => { m.decks.A.eq = { ...eq }; }), { A: probe }, 1.5);
    gains[name] = freqs.map((f) => 20 * Math.log10(magnitude(r, f) / magnitude(base, f)));
  }
  out.eq = gains;

  const b1000 = sines([1000], 1.2);
  const pitched: Record<string, unknown> = {};
  for (const [a, bb] of [[120, 100], [120, 50], [120, 0]] as const) {
    const p = matchPitch(a, 1, bb);
    if (p === null) { pitched[`${a}/${bb}`] = null; continue; }
    const r = await renderMix(mixWith((m) => { m.crossfader = 1; m.decks.B.pitch = p; }), { B: b1000 }, 0.5);
    pitched[`${a}/${bb}`] = { pitch: p, frequency: dominant(r, [500, 1000, 1200, 1500, 2000]) };
  }
  out.match = pitched;

  const sounds: Record<string, number> = {};
  for (const sc of SOUNDSCAPES) {
    const ctx = new OfflineAudioContext(2, RATE, RATE);
    startSoundscape(ctx, sc.id, ctx.destination);
    const r = await ctx.startRendering();
    sounds[sc.id] = rms(r, 0.1);
  }
  out.sounds = sounds;

  const peaks = peaksOf(sines([5], 2, 0.8), 8);
  out.peaks = peaks;
  return out;
}

(window as unknown as { listenAudio: (fixtures: Record<string, string>) => Promise<unknown> }).listenAudio = run;
