// Device admission: what the device-limit resolver gets while a sign-in
// waits for a free device slot. Every call carries the admission ticket and
// this device's fingerprint, without credentials.
import { AuthSessionError, T, type DeviceLimitRefusal } from "./errors";
import { answerCode, postJson, retryAfterMs, text, type Answer, type Json } from "./transport";
import type { AdmissionDevice, DeviceAdmission, VaultChallenge } from "./types";

export type { AdmissionDevice, DeviceAdmission, DeviceLimitResolver, VaultChallenge, VaultProof } from "./types";

function admissionRefusal(a: Answer): AuthSessionError {
  return new AuthSessionError(answerCode(a) ?? T.admissionFailed(a.status), { status: a.status, code: answerCode(a), retryAfterMs: retryAfterMs(a) });
}

export function deviceAdmission(refusal: DeviceLimitRefusal, fingerprint: string, now = Date.now()): DeviceAdmission {
  const base = { ticket: refusal.admissionTicket, fingerprint };
  const call = async (path: string, extra: Json = {}, headers?: Record<string, string>): Promise<Json> => {
    const a = await postJson(path, { ...base, ...extra }, "omit", headers);
    if (!a.ok) throw admissionRefusal(a);
    return a.json ?? {};
  };
  return {
    max: refusal.max,
    current: refusal.current,
    expiresAt: now + refusal.expiresIn * 1000,
    async listDevices() {
      const j = await call("/api/v1/auth/admission/devices");
      return Array.isArray(j.devices) ? (j.devices as AdmissionDevice[]).filter((d) => text(d?.deviceId)) : [];
    },
    async vaultChallenge() {
      const j = await call("/api/v1/auth/admission/vault-challenge");
      const challenge = text(j.challenge);
      if (!challenge) throw new AuthSessionError(T.vaultChallenge);
      return {
        challenge, expiresIn: typeof j.expiresIn === "number" ? j.expiresIn : undefined, vaultRequired: j.vaultRequired === true,
        vault: j.vault && typeof j.vault === "object" ? (j.vault as Json) : undefined,
        accountId: text(j.accountId),
      };
    },
    async removeDevice(deviceId, proof) {
      await call("/api/v1/auth/admission/devices/remove", { deviceId },
        proof ? { "X-Vault-Challenge": proof.challenge, "X-Vault-Proof": proof.proof } : undefined);
    },
  };
}
