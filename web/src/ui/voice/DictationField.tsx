// A text field with voice input: the microphone button starts and stops
// dictation, and the transcript is added to the text.
import { For, Show, createSignal } from "solid-js";
import { createDictation, needsSpeechModel } from "./useDictation";
import { OfflineVoiceDialog } from "./OfflineVoiceDialog";
import type { Segment } from "../../platform/speech/native";
import "./voice.css";

const STATUS: Record<string, string> = {
  checking: "Checking voice input…", "needs-download": "Voice input needs a speech model.", downloading: "Downloading the speech model…",
  ready: "Ready", listening: "Listening… press the button again to stop.", transcribing: "Transcribing…", error: "",
};

export function DictationField(props: { label: string; value: string; onInput: (v: string) => void }) {
  const { controller, state } = createDictation();
  const [offer, setOffer] = createSignal(false);
  const [segments, setSegments] = createSignal<Segment[]>([]);

  const toggle = async () => {
    const s = state().status;
    if (s === "listening") {
      const r = await controller.stopListening();
      if (r && r.text.trim()) {
        setSegments(r.segments);
        props.onInput([props.value.trim(), r.text.trim()].filter(Boolean).join(" "));
      }
      return;
    }
    if (await needsSpeechModel(controller.modelId)) { setOffer(true); return; }
    await controller.startListening();
  };

  const progress = () => {
    const s = state();
    if (s.status === "transcribing" && s.windowsTotal > 1) return `Transcribing… part ${s.windowsDone + 1 > s.windowsTotal ? s.windowsTotal : s.windowsDone + 1} of ${s.windowsTotal}`;
    return STATUS[s.status];
  };

  return (
    <div class="dictation" data-dictation={state().status}>
      <label for="dictation-text">{props.label}</label>
      <textarea id="dictation-text" value={props.value} onInput={(e) => props.onInput(e.currentTarget.value)} />
      <div class="dictation-bar">
        <button type="button" data-dictate aria-pressed={state().status === "listening"}
          disabled={state().status === "transcribing" || state().status === "downloading"} onClick={() => void toggle()}>
          {state().status === "listening" ? "Stop dictation" : "Dictate"}
        </button>
        <Show when={state().status === "listening"}>
          <button type="button" onClick={() => controller.cancel()}>Cancel</button>
        </Show>
        <span class="dictation-status" role="status" aria-live="polite">{progress()}</span>
      </div>
      <Show when={state().error}><p class="voice-error" role="alert">{state().error}</p></Show>
      <Show when={segments().length}>
        <ol class="dictation-segments" aria-label="Transcript segments">
          <For each={segments()}>{(s) => <li data-start-ms={s.startMs} data-end-ms={s.endMs}>{(s.startMs / 1000).toFixed(1)} s: {s.text}</li>}</For>
        </ol>
      </Show>
      <Show when={offer()}>
        <OfflineVoiceDialog onClose={() => setOffer(false)} onDone={() => { setOffer(false); void controller.refresh(); }} />
      </Show>
    </div>
  );
}
