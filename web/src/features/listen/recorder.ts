// Recording a voice memo with the microphone: the first type the browser's
// recorder supports, pause and resume, and a stop that waits for the
// recorder's last data at most 2 s.
export const RECORDER_TYPES = ["audio/webm;codecs=opus", "audio/ogg;codecs=opus", "audio/mp4;codecs=mp4a.40.2", "audio/mp4"] as const;
export const MICROPHONE_FAILED = "Could not access microphone. Please check permissions.";
export const SAVE_FAILED = "Could not finish saving the recording.";
export const STOP_WAIT_MS = 2_000;

export const pickRecorderType = (supported: (type: string) => boolean): string => RECORDER_TYPES.find((t) => supported(t)) ?? "";

// The recording's type: the recorder's, else its first chunk's, else WebM.
export const recordingType = (recorderType: string, firstChunkType: string | undefined): string =>
  recorderType || firstChunkType || "audio/webm";

export interface ActiveRecording {
  readonly type: string;
  pause(): void;
  resume(): void;
  state(): RecordingState;
  // The recording so far as one blob; the microphone is released.
  stop(): Promise<Blob>;
  cancel(): void;
}

export async function startRecording(): Promise<ActiveRecording> {
  let stream: MediaStream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({ audio: true });
  } catch {
    throw new Error(MICROPHONE_FAILED);
  }
  const release = () => { for (const t of stream.getTracks()) t.stop(); };
  let recorder: MediaRecorder;
  try {
    const type = typeof MediaRecorder.isTypeSupported === "function" ? pickRecorderType((t) => MediaRecorder.isTypeSupported(t)) : "";
    recorder = new MediaRecorder(stream, type ? { mimeType: type } : undefined);
  } catch {
    release();
    throw new Error(MICROPHONE_FAILED);
  }
  const chunks: Blob[] = [];
  recorder.ondataavailable = (e) => { if (e.data.size) chunks.push(e.data); };
  recorder.start(1_000);
  const type = () => recordingType(recorder.mimeType, chunks[0]?.type);
  return {
    get type() { return type(); },
    pause: () => { if (recorder.state === "recording") recorder.pause(); },
    resume: () => { if (recorder.state === "paused") recorder.resume(); },
    state: () => recorder.state,
    async stop() {
      if (recorder.state !== "inactive") {
        const stopped = new Promise<void>((done) => recorder.addEventListener("stop", () => done(), { once: true }));
        recorder.stop();
        await Promise.race([stopped, new Promise<void>((done) => setTimeout(done, STOP_WAIT_MS))]);
      }
      release();
      return new Blob(chunks, { type: type() });
    },
    cancel() {
      if (recorder.state !== "inactive") recorder.stop();
      release();
    },
  };
}
