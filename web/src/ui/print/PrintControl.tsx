// The Print button of a document and the page's own message when the
// system's print dialog could not open.
import { Show, createSignal, onCleanup } from "solid-js";
import { PrintAction } from "../../core/print/printer";
import { buildPrintModel, type PrintSettings } from "../../core/print/model";
import { sendNativePrint } from "../../platform/printing";
import { platform } from "../../platform/platform";
import "./print.css";

export function PrintControl(props: { content: () => Element | undefined; title: () => string; settings?: PrintSettings }) {
  const [failure, setFailure] = createSignal<{ title: string; body: string; detail: string } | null>(null);
  const action = new PrintAction({
    build: async () => {
      const el = props.content();
      if (!el) throw new Error("There is nothing to print.");
      return buildPrintModel(el, props.title(), props.settings);
    },
    send: (request) => sendNativePrint(request),
    notify: (title, body) => platform.notifications.schedule({ id: `print-${Date.now()}`, title, body }),
    show: setFailure,
  });
  onCleanup(() => action.dispose());
  return (
    <div class="print-panel">
      <button type="button" data-print onClick={() => void action.print()}>Print…</button>
      <Show when={failure()}>{(f) => (
        <div class="print-failure" role="alert" data-print-failure>
          <strong>{f().title}</strong>
          <p>{f().body}</p>
          <p class="print-detail">{f().detail}</p>
          <button type="button" onClick={() => setFailure(null)}>Dismiss</button>
        </div>
      )}</Show>
    </div>
  );
}
