// Proving the vault to remove a device during a sign-in that waits for a
// free slot: the admission's challenge hands out the account's key record,
// which the passphrase or the recovery words open on this device; the
// vault key never leaves it and is wiped once the proofs are signed.
import type { DeviceAdmission, VaultProof } from "../session/session";
import { WorkspaceError } from "../model/errors";
import { VAULT_RECORD_INVALID, readKeyRecord } from "./keys";
import { openVaultKey, signVaultProof, type VaultCrypto, type VaultSecret } from "./vault";

export const DEVICE_REVOKE_PURPOSE = "device_revoke";

// Removes the devices one by one, each with a challenge of its own (the
// service spends one per attempt). Without a vault on the account no proof
// is asked for.
export async function removeDevicesWithVault(
  admission: DeviceAdmission, deviceIds: readonly string[], secret: VaultSecret | null, c: VaultCrypto,
): Promise<void> {
  let vaultKey: Uint8Array | null = null;
  try {
    for (const deviceId of deviceIds) {
      const challenge = await admission.vaultChallenge();
      if (!challenge.vaultRequired) { await admission.removeDevice(deviceId); continue; }
      if (!secret) throw new WorkspaceError("vault_proof_required");
      const { accountId } = challenge;
      const record = readKeyRecord(challenge.vault);
      if (!record || !accountId) throw new WorkspaceError(VAULT_RECORD_INVALID);
      vaultKey ??= openVaultKey(c, record, accountId, secret);
      const proof: VaultProof = { challenge: challenge.challenge, proof: signVaultProof(c, vaultKey, accountId, DEVICE_REVOKE_PURPOSE, challenge.challenge, deviceId) };
      await admission.removeDevice(deviceId, proof);
    }
  } finally {
    vaultKey?.fill(0);
  }
}
