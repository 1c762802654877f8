// The ten soundscapes, made on the device from noise and oscillators.
export type SoundscapeGroup = "focus" | "ambient" | "texture" | "calm";
export interface Soundscape { id: string; name: string; description: string; group: SoundscapeGroup }

export const SOUNDSCAPES: readonly Soundscape[] = [
  { id: "brown-noise", name: "Brown Noise", description: "Deep, warm rumble for deep focus", group: "focus" },
  { id: "pink-noise", name: "Pink Noise", description: "Balanced, natural masking sound", group: "focus" },
  { id: "white-noise", name: "White Noise", description: "Full-spectrum sound coverage", group: "focus" },
  { id: "binaural-focus", name: "Binaural Focus", description: "40Hz gamma entrainment for concentration", group: "focus" },
  { id: "lofi-beats", name: "Lo-fi Beats", description: "Chill beats with vinyl warmth", group: "ambient" },
  { id: "deep-drone", name: "Deep Drone", description: "Harmonic layers with glacial movement", group: "ambient" },
  { id: "shimmer", name: "Shimmer", description: "Sparse crystalline tones over warm bed", group: "ambient" },
  { id: "warm-pulse", name: "Warm Pulse", description: "Breathing rhythm synced to calm", group: "texture" },
  { id: "neural-drift", name: "Neural Drift", description: "Evolving spectral texture, never repeats", group: "texture" },
  { id: "tape-haze", name: "Tape Haze", description: "Warm analog hiss with gentle wobble", group: "calm" },
];

type Noise = "white" | "pink" | "brown";

// A few seconds of noise, looped; pink and brown by the usual filters over white.
function noiseBuffer(ctx: BaseAudioContext, kind: Noise, seconds = 4): AudioBuffer {
  const length = Math.floor(ctx.sampleRate * seconds);
  const buffer = ctx.createBuffer(2, length, ctx.sampleRate);
  for (let c = 0; c < 2; c++) {
    const d = buffer.getChannelData(c);
    let b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0, last = 0;
    for (let i = 0; i < length; i++) {
      const w = Math.random() * 2 - 1;
      if (kind === "white") d[i] = w * 0.5;
      else if (kind === "pink") {
        b0 = 0.99886 * b0 + w * 0.0555179; b1 = 0.99332 * b1 + w * 0.0750759; b2 = 0.969 * b2 + w * 0.153852;
        b3 = 0.8665 * b3 + w * 0.3104856; b4 = 0.55 * b4 + w * 0.5329522; b5 = -0.7616 * b5 - w * 0.016898;
        d[i] = (b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362) * 0.08;
        b6 = w * 0.115926;
      } else {
        last = (last + 0.02 * w) / 1.02;
        d[i] = last * 3;
      }
    }
  }
  return buffer;
}

function noise(ctx: BaseAudioContext, kind: Noise, out: AudioNode, level: number): AudioScheduledSourceNode[] {
  const src = ctx.createBufferSource();
  src.buffer = noiseBuffer(ctx, kind);
  src.loop = true;
  const g = ctx.createGain();
  g.gain.value = level;
  src.connect(g).connect(out);
  return [src];
}

function tone(ctx: BaseAudioContext, freq: number, out: AudioNode, level: number, type: OscillatorType = "sine", pan = 0): OscillatorNode {
  const o = ctx.createOscillator();
  o.type = type;
  o.frequency.value = freq;
  const g = ctx.createGain();
  g.gain.value = level;
  if (pan && typeof ctx.createStereoPanner === "function") {
    const p = ctx.createStereoPanner();
    p.pan.value = pan;
    o.connect(g).connect(p).connect(out);
  } else {
    o.connect(g).connect(out);
  }
  return o;
}

// A slow wobble of a parameter.
function lfo(ctx: BaseAudioContext, rate: number, depth: number, target: AudioParam): OscillatorNode {
  const o = ctx.createOscillator();
  o.frequency.value = rate;
  const g = ctx.createGain();
  g.gain.value = depth;
  o.connect(g).connect(target);
  return o;
}

function lowpass(ctx: BaseAudioContext, freq: number, out: AudioNode): BiquadFilterNode {
  const f = ctx.createBiquadFilter();
  f.type = "lowpass";
  f.frequency.value = freq;
  f.connect(out);
  return f;
}

// A looped bar of a soft kick, a hat and a chord, written into a buffer.
function lofiBar(ctx: BaseAudioContext): AudioBuffer {
  const bpm = 72, beat = 60 / bpm, length = Math.floor(ctx.sampleRate * beat * 4);
  const b = ctx.createBuffer(2, length, ctx.sampleRate);
  const chord = [220, 261.63, 329.63, 392];
  for (let c = 0; c < 2; c++) {
    const d = b.getChannelData(c);
    for (let i = 0; i < length; i++) {
      const t = i / ctx.sampleRate, inBeat = t % beat, inHalf = t % (beat / 2);
      const kick = Math.sin(2 * Math.PI * (50 + 60 * Math.exp(-inBeat * 30)) * inBeat) * Math.exp(-inBeat * 8) * 0.5;
      const hat = (Math.random() * 2 - 1) * Math.exp(-inHalf * 60) * 0.05;
      const pad = chord.reduce((s, f) => s + Math.sin(2 * Math.PI * f * t), 0) * 0.03;
      const crackle = Math.random() < 0.0008 ? (Math.random() * 2 - 1) * 0.3 : 0;
      d[i] = kick + hat + pad + crackle;
    }
  }
  return b;
}

// Starts the soundscape into `out`; answers how to stop it.
export function startSoundscape(ctx: BaseAudioContext, id: string, out: AudioNode): () => void {
  const nodes: AudioScheduledSourceNode[] = [];
  const add = (...n: AudioScheduledSourceNode[]) => nodes.push(...n);
  switch (id) {
    case "brown-noise": add(...noise(ctx, "brown", out, 0.6)); break;
    case "pink-noise": add(...noise(ctx, "pink", out, 0.6)); break;
    case "white-noise": add(...noise(ctx, "white", out, 0.35)); break;
    case "binaural-focus":
      // 200 Hz left, 240 Hz right: the 40 Hz difference is heard as the beat.
      add(tone(ctx, 200, out, 0.25, "sine", -1), tone(ctx, 240, out, 0.25, "sine", 1), ...noise(ctx, "pink", out, 0.08));
      break;
    case "lofi-beats": {
      const src = ctx.createBufferSource();
      src.buffer = lofiBar(ctx);
      src.loop = true;
      src.connect(lowpass(ctx, 2400, out));
      add(src);
      break;
    }
    case "deep-drone": {
      const f = lowpass(ctx, 600, out);
      for (const [freq, level] of [[55, 0.2], [82.5, 0.12], [110.3, 0.1], [165, 0.05]] as const) add(tone(ctx, freq, f, level, "sawtooth"));
      add(lfo(ctx, 0.03, 250, f.frequency));
      break;
    }
    case "shimmer": {
      add(...noise(ctx, "brown", out, 0.2));
      const bell = ctx.createGain();
      bell.gain.value = 0;
      bell.connect(out);
      for (const f of [1318.5, 1760, 2093]) add(tone(ctx, f, bell, 0.06));
      add(lfo(ctx, 0.21, 0.5, bell.gain));
      break;
    }
    case "warm-pulse": {
      const g = ctx.createGain();
      g.gain.value = 0.5;
      g.connect(out);
      add(tone(ctx, 110, g, 0.3), tone(ctx, 164.8, g, 0.15), lfo(ctx, 0.1, 0.45, g.gain));
      break;
    }
    case "neural-drift": {
      const f = ctx.createBiquadFilter();
      f.type = "bandpass";
      f.Q.value = 6;
      f.frequency.value = 900;
      f.connect(out);
      const src = noise(ctx, "pink", f, 1.5);
      add(...src, lfo(ctx, 0.017, 500, f.frequency), lfo(ctx, 0.043, 300, f.frequency));
      break;
    }
    case "tape-haze": {
      add(...noise(ctx, "pink", lowpass(ctx, 5000, out), 0.15));
      const chord = ctx.createGain();
      chord.gain.value = 1;
      chord.connect(lowpass(ctx, 1200, out));
      for (const f of [196, 246.9, 293.7]) {
        const o = tone(ctx, f, chord, 0.08, "triangle");
        add(o, lfo(ctx, 0.5, 1.5, o.frequency));
      }
      break;
    }
    default:
      throw new Error(`unknown soundscape ${id}`);
  }
  for (const n of nodes) n.start();
  return () => { for (const n of nodes) { try { n.stop(); } catch { /* never started */ } n.disconnect(); } };
}
