// The Print button of a document and the page's own message when the
// system's print dialog could not open.
import { Show, createSignal, onCleanup } from "solid-js";
import { PrintAction } from "../../core/print/printer";
import { buildPrintModel, type PrintSettings } from "../../core/print/model";
import { printerFor } from "../../core/print/runtime";
import { platform } from "../../platform/platform";
import { platformInfo } from "../../platform/info";
import "./print.css";

export function PrintControl(props: { content: () => Element | undefined; title: () => string; settings?: PrintSettings }) {
  const [failure, setFailure] = createSignal<PrintFailureText | null>(null);
  const action = new PrintAction({
    build: async () => {
      const el = props.content();
      if (!el) throw new Error("There is nothing to print.");
      return buildPrintModel(el, props.title(), props.settings);
    },
    send: printerFor(platformInfo.runtime),
    notify: (title, body) => platform.notifications.schedule({ id: `print-${Date.now()}`, title, body }),
    show: setFailure,
  });
  onCleanup(() => action.dispose());
  return (
    <div class="print-panel">
      <button type="button" data-print onClick={() => void action.print()}>Print…</button>
      <PrintFailure failure={failure()} dismiss={() => setFailure(null)} />
    </div>
  );
}

export type PrintFailureText = { title: string; body: string; detail: string };

// What the page says when the print dialog could not open: the system's
// sentence and the host's own reason.
export function PrintFailure(props: { failure: PrintFailureText | null; dismiss: () => void }) {
  return (
    <Show when={props.failure}>{(f) => (
      <div class="print-failure" role="alert" data-print-failure>
        <strong>{f().title}</strong>
        <p>{f().body}</p>
        <p class="print-detail">{f().detail}</p>
        <button type="button" onClick={props.dismiss}>Dismiss</button>
      </div>
    )}</Show>
  );
}
