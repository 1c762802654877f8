// The application's own confirmation dialog. The page's confirm() would open
// the web view's dialog, titled with the page's internal address (with any
// fragment secret in it) and outside the app's look. The screen stays in
// sight behind it, dimmed.
import { Show, createSignal, onCleanup, onMount } from "solid-js";

// What the question is about (the name of what an action deletes), and a
// line under it.
export interface ConfirmDetails {
  subject?: string;
  detail?: string;
}

interface Ask extends ConfirmDetails {
  text: string;
  confirmLabel: string;
  answer(ok: boolean): void;
}

const [asking, setAsking] = createSignal<Ask | null>(null);

// Resolves true when the user confirms; a newer question answers the one
// still open with false.
export function confirmInApp(text: string, confirmLabel = "Continue", details: ConfirmDetails = {}): Promise<boolean> {
  asking()?.answer(false);
  return new Promise((resolve) => {
    const ask: Ask = { text, confirmLabel, ...details, answer: (ok) => { if (asking() === ask) setAsking(null); resolve(ok); } };
    setAsking(ask);
  });
}

function Dialog(props: { ask: Ask }) {
  let cancel: HTMLButtonElement | undefined;
  const onKey = (e: KeyboardEvent) => { if (e.key === "Escape") { e.preventDefault(); props.ask.answer(false); } };
  onMount(() => { cancel?.focus(); window.addEventListener("keydown", onKey, true); });
  onCleanup(() => window.removeEventListener("keydown", onKey, true));
  return (
    <div class="workspace-overlay confirm-backdrop">
      <div class="confirm-dialog" role="alertdialog" aria-modal="true" aria-labelledby="confirm-text" data-confirm="true">
        <p id="confirm-text">{props.ask.text}</p>
        <Show when={props.ask.subject}>{(subject) => <p class="confirm-subject" data-confirm-subject>{subject()}</p>}</Show>
        <Show when={props.ask.detail}>{(detail) => <p class="confirm-detail">{detail()}</p>}</Show>
        <div class="confirm-actions">
          <button ref={cancel} data-confirm-answer="cancel" onClick={() => props.ask.answer(false)}>Cancel</button>
          <button data-confirm-answer="ok" onClick={() => props.ask.answer(true)}>{props.ask.confirmLabel}</button>
        </div>
      </div>
    </div>
  );
}

export function ConfirmHost() {
  return <Show when={asking()} keyed>{(ask) => <Dialog ask={ask} />}</Show>;
}
