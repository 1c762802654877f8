// The page's dictation controller wired to the page's speech engine, as a
// signal for a view.
import { createSignal, onCleanup } from "solid-js";
import { DictationController, defaultDictationDeps, type DictationState } from "../../platform/speech/dictation";
import { sharedTranscriber, speechEngines } from "../../platform/speech/engine";
import { liveAvailability, startLiveSession } from "../../platform/voice/session";
import { captureMicrophone } from "../../platform/speech/capture";
import { decodeTo16k, resampleTo16k, transcribeInWindows } from "../../platform/speech/audio";
import { exposeToAutomation } from "../../core/engines/automation";

// A test drives the same capture and transcription path with speech of its
// own (a stream it makes from a recording).
exposeToAutomation("speech", Object.freeze({ captureMicrophone, resampleTo16k, decodeTo16k, transcribeInWindows, sharedTranscriber }));

export function createDictation(modelId?: string): { controller: DictationController; state: () => DictationState } {
  const controller = new DictationController(defaultDictationDeps({
    manager: () => speechEngines().modelManager(),
    shared: sharedTranscriber(),
    live: liveAvailability(),
    startLive: (locale) => startLiveSession(locale),
  }), modelId);
  const [state, setState] = createSignal(controller.snapshot());
  const off = controller.subscribe(setState);
  onCleanup(() => { off(); controller.dispose(); });
  return { controller, state };
}

// Whether voice input first needs a model: no live dictation and the saved
// model absent; a failure to tell counts as needed.
export async function needsSpeechModel(modelId: string, language = "en"): Promise<boolean> {
  try {
    if (await liveAvailability().usable(language)) return false;
    return !(await (await speechEngines().modelManager()).isDownloaded(modelId));
  } catch {
    return true;
  }
}
