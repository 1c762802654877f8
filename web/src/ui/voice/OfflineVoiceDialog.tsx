// "Enable Offline Voice": offered before voice input when no live
// dictation exists and the chosen model is not on the device. A cancelled
// download goes back to the choice and is no failure.
import { For, Show, createSignal, onCleanup, onMount } from "solid-js";
import { saveSpeechModel, savedSpeechModel } from "../../platform/speech/catalogue";
import { speechEngines } from "../../platform/speech/engine";
import { isRecommended, megabytes, offeredModels, qualityMark, MODEL_BLURBS } from "./models";
import "./voice.css";

export const VOICE_ENABLED = "Voice input enabled!";

type Phase = { kind: "choose" } | { kind: "downloading"; id: string; percent: number; bytes: number } | { kind: "done" };

export function OfflineVoiceDialog(props: { onDone: () => void; onClose: () => void }) {
  const [selected, setSelected] = createSignal(savedSpeechModel());
  const [phase, setPhase] = createSignal<Phase>({ kind: "choose" });
  const [error, setError] = createSignal<string | null>(null);
  let attempt = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let first: HTMLInputElement | undefined;

  const download = async () => {
    const id = selected();
    const mine = ++attempt;
    setError(null);
    setPhase({ kind: "downloading", id, percent: 0, bytes: 0 });
    try {
      const m = await speechEngines().modelManager();
      await m.download(id, (p) => { if (mine === attempt) setPhase({ kind: "downloading", id, percent: p.percent, bytes: p.downloadedBytes }); });
      if (mine !== attempt) return;
      saveSpeechModel(id);
      setPhase({ kind: "done" });
      timer = setTimeout(() => props.onDone(), 600);
    } catch (e) {
      if (mine !== attempt) return;
      setPhase({ kind: "choose" });
      if ((e as { name?: string })?.name === "AbortError") return;
      setError(e instanceof Error ? e.message : typeof e === "string" && e ? e : "Download failed");
    }
  };

  const cancel = async () => {
    const p = phase();
    attempt++;
    setPhase({ kind: "choose" });
    if (p.kind === "downloading") await (await speechEngines().modelManager()).cancelDownload(p.id);
  };

  const onKey = (e: KeyboardEvent) => {
    if (e.key !== "Escape") return;
    e.preventDefault();
    if (phase().kind === "downloading") void cancel(); else props.onClose();
  };
  onMount(() => { first?.focus(); window.addEventListener("keydown", onKey, true); });
  onCleanup(() => { clearTimeout(timer); window.removeEventListener("keydown", onKey, true); });

  return (
    <div class="voice-dialog-backdrop">
      <div class="voice-dialog" role="dialog" aria-modal="true" aria-labelledby="offline-voice-title" data-offline-voice="true">
        <h2 id="offline-voice-title">Enable Offline Voice</h2>
        <p class="voice-hint">Voice input runs on this device. Choose a speech model to download once.</p>
        <Show when={phase().kind !== "done"} fallback={<p class="voice-notice" role="status">{VOICE_ENABLED}</p>}>
          <fieldset class="voice-models" disabled={phase().kind === "downloading"}>
            <legend class="voice-hint">Speech model</legend>
            <For each={offeredModels()}>{(m, i) => (
              <label class="voice-model" data-model={m.id}>
                <input ref={(el) => { if (i() === 0) first = el; }} type="radio" name="offline-voice-model" value={m.id}
                  checked={selected() === m.id} onChange={() => setSelected(m.id)} />
                <span>{m.name} <Show when={isRecommended(m.id)}><span class="voice-tag">Recommended</span></Show></span>
                <span class="voice-tag">{m.sizeMB} MB · {qualityMark(m.quality)}</span>
                <small>{MODEL_BLURBS[m.id]}</small>
              </label>
            )}</For>
          </fieldset>
          <Show when={(() => { const p = phase(); return p.kind === "downloading" ? p : null; })()}>{(p) => (
            <div class="voice-progress" data-speech-download={p().id}>
              <span aria-live="polite">Downloading… <span data-percent>{Math.round(p().percent)}%</span> ({megabytes(p().bytes)} MB)</span>
              <progress max="100" value={p().percent} aria-label="Speech model download" />
            </div>
          )}</Show>
          <Show when={error()}><p class="voice-error" role="alert">{error()}</p></Show>
          <div class="voice-actions">
            <Show when={phase().kind === "downloading"} fallback={<>
              <button type="button" onClick={() => props.onClose()}>Not now</button>
              <button type="button" class="primary" data-download onClick={() => void download()}>Download</button>
            </>}>
              <button type="button" data-cancel onClick={() => void cancel()}>Cancel</button>
            </Show>
          </div>
        </Show>
      </div>
    </div>
  );
}
