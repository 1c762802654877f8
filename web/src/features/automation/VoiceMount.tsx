import { createSignal } from "solid-js";
import { readLocal, writeLocal } from "../../platform/storage";
import { DictationField } from "../../ui/voice/DictationField";
import { SpeechModelSettings } from "../../ui/voice/SpeechModelSettings";
import { VOICE_TEXT_KEY } from "./keys";

export default function VoiceMount() {
  const [text, setText] = createSignal(readLocal(VOICE_TEXT_KEY) ?? "");
  const keep = (v: string) => { setText(v); writeLocal(VOICE_TEXT_KEY, v); };
  return (
    <main data-view="AutomationVoice">
      <SpeechModelSettings />
      <DictationField label="Note" value={text()} onInput={keep} />
    </main>
  );
}
