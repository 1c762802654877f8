// Microphone capture for dictation: raw samples at the device's rate, kept
// up to a stated limit. At the limit the capture calls `onLimit` once and
// takes no more, so the caller can stop and transcribe what it has.
export const CAPTURE_LIMIT_SECONDS = 600;

export interface CapturedAudio { samples: Float32Array; rate: number }

export interface Capture {
  readonly rate: number;
  seconds(): number;
  stop(): CapturedAudio;
  cancel(): void;
}

export interface CaptureOptions {
  limitSeconds?: number;
  onLimit?: () => void;
  onLevel?: (level: number) => void;
  stream?: () => Promise<MediaStream>;
}

const microphone = () => navigator.mediaDevices.getUserMedia({
  audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true },
});

export async function captureMicrophone(options: CaptureOptions = {}): Promise<Capture> {
  const stream = await (options.stream ?? microphone)();
  const context = new AudioContext();
  // A context made outside a user gesture may start suspended and would
  // then never deliver a block; one without an output device never resumes,
  // so the wait is bounded.
  if (context.state === "suspended") {
    await Promise.race([context.resume().catch(() => undefined), new Promise((r) => setTimeout(r, 1000))]);
  }
  const source = context.createMediaStreamSource(stream);
  // A script processor needs no module file, which the page's policy would
  // have to admit; the work per block is one copy.
  const node = context.createScriptProcessor(4096, 1, 1);
  const limit = Math.floor((options.limitSeconds ?? CAPTURE_LIMIT_SECONDS) * context.sampleRate);
  const blocks: Float32Array[] = [];
  let length = 0;
  let full = false;
  node.onaudioprocess = (e) => {
    if (full) return;
    const input = e.inputBuffer.getChannelData(0);
    const take = Math.min(input.length, limit - length);
    blocks.push(input.slice(0, take));
    length += take;
    if (options.onLevel) {
      let peak = 0;
      for (let i = 0; i < take; i++) peak = Math.max(peak, Math.abs(input[i]));
      options.onLevel(Math.min(1, peak));
    }
    if (length >= limit) { full = true; options.onLimit?.(); }
  };
  source.connect(node);
  node.connect(context.destination);
  const end = () => {
    node.onaudioprocess = null;
    source.disconnect();
    node.disconnect();
    for (const t of stream.getTracks()) t.stop();
    void context.close().catch(() => undefined);
  };
  return {
    rate: context.sampleRate,
    seconds: () => length / context.sampleRate,
    stop() {
      end();
      const samples = new Float32Array(length);
      let at = 0;
      for (const b of blocks) { samples.set(b, at); at += b.length; }
      return { samples, rate: context.sampleRate };
    },
    cancel: end,
  };
}
