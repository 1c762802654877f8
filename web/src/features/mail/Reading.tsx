// The reading pane: one message as plain text.
import { Show } from "solid-js";
import type { Opened } from "./inbox";

export const NO_TEXT = "This message has no readable text.";

export function trackersText(n: number): string {
  return n > 0 ? `Stopped ${n} ${n === 1 ? "tracker" : "trackers"} at the door` : "";
}

export default function Reading(props: { opened: Opened | null; onClose(): void }) {
  return (
    <article class="mail-reading" aria-label="Message" data-reading>
      <Show when={props.opened} keyed fallback={<p class="mail-muted">Choose a message to read it.</p>}>
        {(v) => {
          if (v.kind === "loading") return <p class="mail-muted" role="status">Loading…</p>;
          if (v.kind === "error") return <p class="mail-error" role="alert">{v.message}</p>;
          const m = v.message;
          const when = m.date ? new Date(m.date) : null;
          return (
            <>
              <header>
                <h2 data-reading-subject>{m.subject.trim() || "(no subject)"}</h2>
                <p class="mail-muted">{m.from}{m.to ? " → " + m.to : ""}</p>
                <Show when={when && !Number.isNaN(when.getTime())}><p class="mail-muted">{when!.toLocaleString()}</p></Show>
                <Show when={m.trackersBlocked > 0}><p class="mail-trackers">{trackersText(m.trackersBlocked)}</p></Show>
              </header>
              <Show when={m.text.trim()} fallback={<p class="mail-muted">{NO_TEXT}</p>}>
                <div class="mail-text" data-reading-text>{m.text}</div>
              </Show>
              <button type="button" class="mail-close" onClick={() => props.onClose()}>Close</button>
            </>
          );
        }}
      </Show>
    </article>
  );
}
