// The admission services as the product wires them: the page's crypto
// engine, the runtime's local databases and the generation opener.
import crypto from "../engines/crypto";
import type { PlatformInfo } from "../../platform/info";
import type { WorkspaceAdmission } from "./contract";
import type { SignInSessionManager } from "../session/session";
import type { AreaStorage } from "../storage/purge";
import { databasesFor } from "../store/runtimeDatabases";
import { createWorkspaceAdmission } from "./admission";
import { localCopyUnpushed, openWorkspaceGeneration } from "./generation";
import { removeDevicesWithVault } from "./proof";
import type { VaultSecret } from "./vault";
import type { DeviceAdmission } from "../session/session";

export function productWorkspaceAdmission(
  info: Pick<PlatformInfo, "runtime">, session: SignInSessionManager | undefined, areaStorage: readonly (AreaStorage | undefined)[],
): WorkspaceAdmission | undefined {
  if (!session) return undefined;
  return createWorkspaceAdmission({
    session, crypto, areaStorage, databases: databasesFor(info.runtime), openGeneration: openWorkspaceGeneration, unpushedChanges: localCopyUnpushed,
  });
}

// The device-limit dialog's removal, with the page's crypto engine.
export function removeDevices(admission: DeviceAdmission, deviceIds: readonly string[], secret: VaultSecret | null): Promise<void> {
  return removeDevicesWithVault(admission, deviceIds, secret, crypto);
}
