// The sidebar's health panel: when the sync layer halted the workspace, what
// happened and the one thing to do about it.
import { Show } from "solid-js";
import { runHaltAction, workspaceHalt } from "../../core/model/halts";
import { useWorkspaceControl } from "../../core/app/Providers";
import { useSyncSource, useSyncStatus } from "./syncSource";

export function HealthPanel() {
  const source = useSyncSource();
  const status = useSyncStatus(source);
  const control = useWorkspaceControl();
  const halt = () => {
    status();
    return workspaceHalt(source?.halted?.() ?? null);
  };
  const act = (h: NonNullable<ReturnType<typeof halt>>) =>
    void runHaltAction(h, { reload: () => location.reload(), signOut: async () => { await control?.signOut(); } }).catch((e) => console.error(e));
  return (
    <Show when={halt()}>
      {(h) => (
        <section class="health-panel" role="alert" aria-label="Workspace health" data-halt={h().code}>
          <p>{h().summary}</p>
          <button type="button" onClick={() => act(h())}>{h().label}</button>
        </section>
      )}
    </Show>
  );
}
