// The sync status of a generation while this build has no sync runtime:
// every collection is served from this device's local copy, which is all
// there is, and asking for a sync says plainly that there is none.
import { WorkspaceError } from "../model/errors";
import type { WorkspaceSyncStatusSource } from "../workspace/context";
import { syncedCollections } from "../store/declarations";

export const SYNC_UNAVAILABLE = "v2_sync_unavailable";
export const SYNC_UNAVAILABLE_TEXT = "Sync with the Ferngrove service is not available in this version; this device works from its own copy.";
export const RUNTIME_CLOSED = "v2_runtime_authority_changed";

export interface SyncIdentity {
  accountId: string;
  deviceId: string;
  generation: string;
  writerId: string;
}

export interface LocalCopyStatus {
  identity: SyncIdentity;
  initial: { state: "ready" };
  models: { collection: string; cursor: number; observedHead: number; held: boolean; reason?: string }[];
  hydration: { queued: number; completedBytes: number; totalBytes: number };
}

export function localCopySync(identity: SyncIdentity): WorkspaceSyncStatusSource & { close(): void } {
  const known = new Set(syncedCollections().map((c) => c.collection));
  let closed = false;
  const status = (): LocalCopyStatus => ({
    identity: { ...identity },
    initial: { state: "ready" },
    models: [...known].map((collection) => ({ collection, cursor: 0, observedHead: 0, held: false, reason: SYNC_UNAVAILABLE })),
    hydration: { queued: 0, completedBytes: 0, totalBytes: 0 },
  });
  return {
    status,
    // Nothing changes without a sync runtime; the listener is kept for the
    // shape only.
    subscribe: () => () => undefined,
    isUsable: (collection) => !closed && known.has(collection),
    async requestSync(options) {
      if (closed) throw new WorkspaceError(RUNTIME_CLOSED);
      const unknown = (options?.collections ?? []).find((c) => !known.has(c));
      if (unknown !== undefined) throw new WorkspaceError("v2_runtime_model_not_enabled");
      throw new WorkspaceError(SYNC_UNAVAILABLE, SYNC_UNAVAILABLE_TEXT);
    },
    halted: () => null,
    close() { closed = true; },
  };
}
