// An image or a voice message inside its bubble: fetched, checked and
// opened on first sight, shown from an object address that goes with it.
import { Match, Show, Switch, createEffect, createSignal, onCleanup } from "solid-js";
import type { MessagingRuntime } from "../../core/messaging/runtime";

export const IMAGE_LABEL = "📷 Image";
export const VOICE_LABEL = "🎤 Voice message";

export function MediaBody(props: { rt: MessagingRuntime; type: string; content: string }) {
  const [url, setUrl] = createSignal<string | null>(null);
  const [failed, setFailed] = createSignal(false);
  const [attempt, setAttempt] = createSignal(0);
  const opened = () => props.rt.openMedia(props.type, props.content);
  let current: string | null = null;
  const release = () => { if (current) URL.revokeObjectURL(current); current = null; };
  onCleanup(release);

  createEffect(() => {
    attempt();
    const o = opened();
    setFailed(false);
    if (!o) return setFailed(true);
    let live = true;
    onCleanup(() => { live = false; });
    o.blob.then((blob) => {
      if (!live) return;
      release();
      current = URL.createObjectURL(blob);
      setUrl(current);
    }, () => { if (live) setFailed(true); });
  });

  const label = () => (props.type === "image" ? IMAGE_LABEL : VOICE_LABEL);
  const d = () => opened()?.description;
  const seconds = () => {
    const ms = d()?.durationMs;
    if (ms === undefined) return "";
    const s = Math.round(ms / 1000);
    return ` · ${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
  };
  return (
    <div class="connect-media" data-media={props.type}>
      <Switch>
        <Match when={failed()}>
          <p>{label()}</p>
          <p class="connect-muted" role="status">
            {opened() ? "Couldn't load this attachment. " : "This attachment can't be opened."}
            <Show when={opened()}>
              <button type="button" class="connect-link-button" onClick={() => { setAttempt(attempt() + 1); }}>Try again</button>
            </Show>
          </p>
        </Match>
        <Match when={!url()}><p class="connect-muted" aria-busy="true">{label()} · Loading…</p></Match>
        <Match when={props.type === "image"}>
          <img src={url()!} alt="Image" width={d()?.width} height={d()?.height} loading="lazy" />
        </Match>
        <Match when={props.type === "voice"}>
          <p class="connect-muted">{VOICE_LABEL}{seconds()}</p>
          <audio controls preload="metadata" src={url()!} aria-label="Voice message" />
        </Match>
      </Switch>
      <Show when={props.type === "voice" && d()?.transcript}>
        <p class="connect-transcript" data-transcript="true">{d()!.transcript}</p>
      </Show>
    </div>
  );
}
