// A mix's content (the File's JSON text), its refusals, deck matching and
// the levels the controls give.

export type DeckId = "A" | "B";
export interface Eq { low: number; mid: number; high: number }
export interface MixDeck { trackNoteId: string | null; volume: number; pitch: number; eq: Eq }
export interface Mix { crossfader: number; masterVolume: number; decks: Record<DeckId, MixDeck> }

export const MIX_TEXT = {
  notJson: "Mixer content is not valid JSON",
  controls: "Invalid mixer controls",
  deck: "Invalid mixer deck",
  fileUnavailable: "Audio File unavailable",
  sourceUnavailable: "Audio source unavailable",
  waveform: "Invalid audio waveform",
} as const;

export const LIMITS = {
  crossfader: [-1, 1], masterVolume: [0, 1], volume: [0, 1], pitch: [0.5, 2], eq: [-12, 12],
} as const satisfies Record<string, readonly [number, number]>;

export const newDeck = (): MixDeck => ({ trackNoteId: null, volume: 1, pitch: 1, eq: { low: 0, mid: 0, high: 0 } });
export const newMix = (): Mix => ({ crossfader: 0, masterVolume: 1, decks: { A: newDeck(), B: newDeck() } });

const within = (v: unknown, [lo, hi]: readonly [number, number]): v is number =>
  typeof v === "number" && Number.isFinite(v) && v >= lo && v <= hi;
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

function deck(v: unknown): MixDeck | null {
  if (!isObject(v) || !isObject(v.eq)) return null;
  const id = v.trackNoteId ?? null;
  if (id !== null && (typeof id !== "string" || id === "")) return null;
  const { low, mid, high } = v.eq;
  if (!within(v.volume, LIMITS.volume) || !within(v.pitch, LIMITS.pitch)) return null;
  if (!within(low, LIMITS.eq) || !within(mid, LIMITS.eq) || !within(high, LIMITS.eq)) return null;
  return { trackNoteId: id, volume: v.volume, pitch: v.pitch, eq: { low, mid, high } };
}

export type MixParse = { ok: true; mix: Mix } | { ok: false; error: string };

// A new mix's empty text is the default mix.
export function parseMix(text: string): MixParse {
  if (text.trim() === "") return { ok: true, mix: newMix() };
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return { ok: false, error: MIX_TEXT.notJson };
  }
  if (!isObject(v) || !within(v.crossfader, LIMITS.crossfader) || !within(v.masterVolume, LIMITS.masterVolume) || !isObject(v.decks))
    return { ok: false, error: MIX_TEXT.controls };
  const a = deck(v.decks.A), b = deck(v.decks.B);
  if (!a || !b) return { ok: false, error: MIX_TEXT.deck };
  return { ok: true, mix: { crossfader: v.crossfader, masterVolume: v.masterVolume, decks: { A: a, B: b } } };
}

export const mixText = (m: Mix): string => JSON.stringify(m, null, 2);

const usableBpm = (b: number | null | undefined): b is number => typeof b === "number" && Number.isFinite(b) && b > 0;

// Deck B's pitch that plays it at deck A's tempo, within the pitch range;
// null (nothing offered) unless both tempos are finite and above zero.
export function matchPitch(bpmA: number | null | undefined, pitchA: number, bpmB: number | null | undefined): number | null {
  if (!usableBpm(bpmA) || !usableBpm(bpmB) || !Number.isFinite(pitchA)) return null;
  const [lo, hi] = LIMITS.pitch;
  return Math.min(hi, Math.max(lo, (bpmA * pitchA) / bpmB));
}

const bpmText = (b: number) => String(Math.round(b * 10) / 10);
export const matchLabel = (bpmA: number, bpmB: number) => `Match Deck B to Deck A (${bpmText(bpmB)} BPM → ${bpmText(bpmA)} BPM)`;

// The crossfader's levels for decks A and B: equal power, so the middle
// keeps the loudness of either end; each end silences the other deck.
export function crossfaderGains(x: number): { A: number; B: number } {
  const c = Math.min(1, Math.max(-1, x));
  if (c === -1) return { A: 1, B: 0 };
  if (c === 1) return { A: 0, B: 1 };
  const t = ((c + 1) / 2) * (Math.PI / 2);
  return { A: Math.cos(t), B: Math.sin(t) };
}

export const crossfaderText = (x: number) => (x > 0 ? `+${x.toFixed(2)}` : (x === 0 ? 0 : x).toFixed(2));
export const percentText = (v: number) => `${Math.round(v * 100)}%`;

// Stored peaks a deck can draw: finite numbers from 0 to 1, or none.
export function checkPeaks(peaks: unknown): number[] | null {
  if (peaks === null || peaks === undefined) return null;
  if (!Array.isArray(peaks) || !peaks.every((p) => typeof p === "number" && Number.isFinite(p) && p >= 0 && p <= 1))
    throw new Error(MIX_TEXT.waveform);
  return peaks;
}

// Where each EQ band sits.
export const EQ_BANDS = { low: 250, mid: 1000, high: 4000 } as const;

export interface DeckNodes {
  input: AudioNode;
  low: BiquadFilterNode;
  mid: BiquadFilterNode;
  high: BiquadFilterNode;
  volume: GainNode;
  fader: GainNode;
}

// One deck's chain: low shelf, peaking mid, high shelf, its volume, its
// crossfader level, into the master.
export function deckChain(ctx: BaseAudioContext, master: AudioNode): DeckNodes {
  const low = ctx.createBiquadFilter();
  low.type = "lowshelf";
  low.frequency.value = EQ_BANDS.low;
  const mid = ctx.createBiquadFilter();
  mid.type = "peaking";
  mid.frequency.value = EQ_BANDS.mid;
  mid.Q.value = 1;
  const high = ctx.createBiquadFilter();
  high.type = "highshelf";
  high.frequency.value = EQ_BANDS.high;
  const volume = ctx.createGain();
  const fader = ctx.createGain();
  low.connect(mid).connect(high).connect(volume).connect(fader).connect(master);
  return { input: low, low, mid, high, volume, fader };
}

export function applyDeck(nodes: DeckNodes, d: MixDeck, fader: number): void {
  nodes.low.gain.value = d.eq.low;
  nodes.mid.gain.value = d.eq.mid;
  nodes.high.gain.value = d.eq.high;
  nodes.volume.gain.value = d.volume;
  nodes.fader.gain.value = fader;
}

// The mix rendered offline: both decks' buffers from their start, for
// `seconds`. What the mixer plays live, without a device.
export async function renderMix(mix: Mix, buffers: Partial<Record<DeckId, AudioBuffer>>, seconds: number, sampleRate = 44_100): Promise<AudioBuffer> {
  const ctx = new OfflineAudioContext(2, Math.ceil(seconds * sampleRate), sampleRate);
  const master = ctx.createGain();
  master.gain.value = mix.masterVolume;
  master.connect(ctx.destination);
  const gains = crossfaderGains(mix.crossfader);
  for (const id of ["A", "B"] as const) {
    const buffer = buffers[id];
    if (!buffer) continue;
    const nodes = deckChain(ctx, master);
    applyDeck(nodes, mix.decks[id], gains[id]);
    const src = ctx.createBufferSource();
    src.buffer = buffer;
    src.playbackRate.value = mix.decks[id].pitch;
    src.connect(nodes.input);
    src.start();
  }
  return ctx.startRendering();
}
