// The face of the sign-in session manager and of the device admission that
// the provider tree works with. The manager itself (sign-in, refresh,
// clear, device limit) lives with the service API's session code; until a
// build carries one, no manager is installed and every "session" request of
// the service client fails with AuthSessionUnavailableError.
import type { AuthSession } from "../api/client";
import type { PlatformInfo } from "../../platform/info";

export type SessionMode = "cookie" | "token";

export interface SessionIdentity {
  accountId: string;
  deviceId: string;
}

export interface DeviceRecord {
  deviceId: string;
  [k: string]: unknown;
}

// Handed to the device-limit resolver while a sign-in waits for the user to
// free a device slot.
export interface DeviceAdmission {
  max: number;
  current: number;
  expiresAt: number;
  listDevices(): Promise<DeviceRecord[]>;
  vaultChallenge(): Promise<unknown>;
  removeDevice(deviceId: string, proof?: unknown): Promise<void>;
}

export type DeviceLimitResolver = (admission: DeviceAdmission) => Promise<void>;

export interface SignInSessionManager extends AuthSession {
  mode: SessionMode;
  getAccessTokenForRequest(): Promise<string | null | undefined>;
  getIdentity(): SessionIdentity | null;
  onSessionEnded(listener: (identity: SessionIdentity, info: { status?: number; code?: string }) => void): () => void;
  restore(): Promise<void>;
  establish(path: string, body: Record<string, unknown>): Promise<unknown>;
  requestHandoff(path: string, body: Record<string, unknown>, handoff: Record<string, unknown>): Promise<unknown>;
  verifyMagicLink(token: string): Promise<unknown>;
  clear(): Promise<void>;
  setDeviceLimitResolver(resolver: DeviceLimitResolver): () => void;
}

// Cookie mode in the browser (the session lives in the service's cookies),
// token mode in the shells.
export function sessionModeFor(info: Pick<PlatformInfo, "runtime">): SessionMode {
  return info.runtime === "browser" ? "cookie" : "token";
}

export const DEVICE_LIMIT_REACHED = "Device limit reached";
