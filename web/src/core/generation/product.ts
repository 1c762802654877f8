// The admission services as the product wires them: the page's crypto
// engine, the runtime's local databases and the generation opener. The
// opener (sync, messaging, sharing, collaboration and the workspace's
// services) and the feature areas are the workspace's code, which the
// page's start does not load: App hands in how it is fetched, and opening
// a generation, counting a copy's unpushed changes and the purge at
// sign-out wait for it.
import crypto from "../engines/crypto";
import type { PlatformInfo } from "../../platform/info";
import type { WorkspaceAdmission } from "./contract";
import type { SignInSessionManager } from "../session/session";
import type { AreaStorage } from "../storage/purge";
import { databasesFor } from "../store/runtimeDatabases";
import { createWorkspaceAdmission } from "./admission";
import type { localCopyUnpushed, openWorkspaceGeneration } from "./generation";
import { removeDevicesWithVault } from "./proof";
import type { VaultSecret } from "./vault";
import type { DeviceAdmission } from "../session/session";

// The workspace's code once fetched: the feature areas are installed by
// then, and this is what the areas keep in page storage and the opener.
export interface WorkspaceCode {
  areaStorage: readonly (AreaStorage | undefined)[];
  generation: { openWorkspaceGeneration: typeof openWorkspaceGeneration; localCopyUnpushed: typeof localCopyUnpushed };
}

export function productWorkspaceAdmission(
  info: Pick<PlatformInfo, "runtime">, session: SignInSessionManager | undefined, workspaceCode: () => Promise<WorkspaceCode>,
): WorkspaceAdmission | undefined {
  if (!session) return undefined;
  return createWorkspaceAdmission({
    session, crypto, databases: databasesFor(info.runtime),
    areaStorage: async () => (await workspaceCode()).areaStorage,
    openGeneration: async (args) => (await workspaceCode()).generation.openWorkspaceGeneration(args),
    unpushedChanges: async (databases, account, id) => (await workspaceCode()).generation.localCopyUnpushed(databases, account, id),
  });
}

// The device-limit dialog's removal, with the page's crypto engine.
export function removeDevices(admission: DeviceAdmission, deviceIds: readonly string[], secret: VaultSecret | null): Promise<void> {
  return removeDevicesWithVault(admission, deviceIds, secret, crypto);
}
