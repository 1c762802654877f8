// A short message of the application that belongs to no screen (a link it
// cannot open, say): shown at the bottom of the window until dismissed or
// for a while; a newer message takes its place.
import { Show, createSignal } from "solid-js";

export const NOTICE_SHOWN_MS = 10_000;

const [notice, setNotice] = createSignal<{ text: string } | null>(null);
let timer: ReturnType<typeof setTimeout> | undefined;

export function noticeInApp(text: string): void {
  clearTimeout(timer);
  const shown = { text };
  setNotice(shown);
  timer = setTimeout(() => { if (notice() === shown) setNotice(null); }, NOTICE_SHOWN_MS);
}

export function NoticeHost() {
  return (
    <Show when={notice()} keyed>
      {(n) => (
        <div class="app-notice" role="status" data-app-notice>
          <span>{n.text}</span>
          <button type="button" aria-label="Dismiss" onClick={() => setNotice(null)}>×</button>
        </div>
      )}
    </Show>
  );
}
