// The update notice of the native desktop.
import { Show, createSignal, onCleanup } from "solid-js";
import { isNativeDesktop } from "../platform/info";
import { Updater, desktopUpdaterDeps, pillText } from "../platform/bridge/updater";

export function UpdatePill() {
  const updater = new Updater(desktopUpdaterDeps(), isNativeDesktop());
  const [state, setState] = createSignal(updater.state);
  onCleanup(updater.subscribe(setState));
  onCleanup(updater.schedule());
  const copy = () => void navigator.clipboard?.writeText(state().errorMessage).catch(() => undefined);
  return (
    <Show when={pillText(state())}>
      {(text) => (
        <div class="update-pill" role="status" data-update-status={state().status}>
          <span>{text()}</span>
          <Show when={state().status === "available"}><button onClick={() => void updater.installUpdate()}>Update</button></Show>
          <Show when={state().status === "restart-required"}>
            <button onClick={() => void import("../platform/shell/process").then((m) => m.exit(0))}>Quit now</button>
          </Show>
          <Show when={state().status === "error" && state().failed === "install" && state().errorMessage}><button onClick={copy}>Copy error</button></Show>
          <Show when={state().status !== "downloading" && state().status !== "ready"}>
            <button aria-label="Dismiss" onClick={() => updater.dismiss()}>×</button>
          </Show>
        </div>
      )}
    </Show>
  );
}
