// The open workspace's sync layer as the frame's panels and the collections
// gate read it: its status (when the runtime publishes the full status) and
// its requests.
import { createSignal, onCleanup, useContext, type Accessor } from "solid-js";
import { WorkspaceContext, type WorkspaceSyncStatusSource } from "../../core/workspace/context";
import type { SyncStatus } from "../../core/sync/runtime";

export function useSyncSource(): WorkspaceSyncStatusSource | undefined {
  return useContext(WorkspaceContext)?.sync;
}

const isStatus = (s: unknown): s is SyncStatus =>
  !!s && typeof s === "object" && Array.isArray((s as SyncStatus).models) && typeof (s as SyncStatus).identity === "object";

// The status as a signal, renewed on every change the runtime publishes.
export function useSyncStatus(source: WorkspaceSyncStatusSource | undefined): Accessor<SyncStatus | null> {
  const read = () => {
    const s = source?.status();
    return isStatus(s) ? s : null;
  };
  const [status, setStatus] = createSignal<SyncStatus | null>(read());
  if (source) onCleanup(source.subscribe((s) => setStatus(isStatus(s) ? s : read())));
  return status;
}
