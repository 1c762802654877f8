// Settings › Voice: which on-device model voice input uses. Choosing a model
// that is not on the device downloads it first, with its progress.
import { For, Show, createResource, createSignal } from "solid-js";
import { saveSpeechModel, savedSpeechModel } from "../../platform/speech/catalogue";
import { speechEngines } from "../../platform/speech/engine";
import { isRecommended, megabytes, offeredModels, qualityMark, MODEL_BLURBS } from "./models";
import "./voice.css";

export const READ_MODELS_FAILED = "Could not read downloaded speech models. Try again.";
export const SELECT_MODEL_FAILED = "Could not download or select this speech model. Check the current selection and try again.";

export function SpeechModelSettings() {
  const [chosen, setChosen] = createSignal(savedSpeechModel());
  const [busy, setBusy] = createSignal<{ id: string; percent: number; bytes: number } | null>(null);
  const [error, setError] = createSignal<string | null>(null);
  const [downloaded, { refetch }] = createResource(async () => {
    const m = await speechEngines().modelManager();
    return new Set((await m.downloadedModels()).map((e) => e.id));
  });

  const choose = async (id: string) => {
    if (busy() || id === chosen()) return;
    setError(null);
    try {
      const m = await speechEngines().modelManager();
      if (!(await m.isDownloaded(id))) {
        setBusy({ id, percent: 0, bytes: 0 });
        await m.download(id, (p) => setBusy({ id, percent: p.percent, bytes: p.downloadedBytes }));
      }
      saveSpeechModel(id);
      setChosen(id);
      void refetch();
    } catch {
      setError(SELECT_MODEL_FAILED);
    } finally {
      setBusy(null);
    }
  };

  return (
    <section class="voice-panel" aria-labelledby="voice-heading" data-voice-settings="true">
      <h2 id="voice-heading">Voice</h2>
      <h3>Speech Model</h3>
      <p class="voice-hint">On-device model for voice input — audio never leaves your device</p>
      <Show when={!downloaded.error} fallback={
        <div class="voice-error" role="alert">
          <p>{READ_MODELS_FAILED}</p>
          <button type="button" onClick={() => void refetch()}>Retry speech models</button>
        </div>
      }>
        <fieldset class="voice-models" disabled={busy() !== null}>
          <legend class="voice-hint">Choose the model voice input uses</legend>
          <For each={offeredModels()}>{(m) => (
            <label class="voice-model" data-model={m.id}>
              <input type="radio" name="speech-model" value={m.id} checked={chosen() === m.id} onChange={() => void choose(m.id)} />
              <span>{m.name} <Show when={isRecommended(m.id)}><span class="voice-tag">Recommended</span></Show></span>
              <span class="voice-tag" aria-label={`${m.sizeMB} MB, quality ${m.quality}`}>{m.sizeMB} MB · {qualityMark(m.quality)}</span>
              <small>
                {MODEL_BLURBS[m.id]}
                {downloaded()?.has(m.id) ? " · On this device" : ""}
              </small>
            </label>
          )}</For>
        </fieldset>
      </Show>
      <Show when={busy()}>{(b) => (
        <div class="voice-progress" data-speech-download={b().id}>
          <span aria-live="polite">Downloading {b().id}… <span data-percent>{Math.round(b().percent)}%</span> ({megabytes(b().bytes)} MB)</span>
          <progress max="100" value={b().percent} aria-label="Speech model download" />
        </div>
      )}</Show>
      <Show when={error()}><p class="voice-error" role="alert">{error()}</p></Show>
    </section>
  );
}
