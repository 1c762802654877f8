// The device admission's shapes, for the session manager, the provider tree
// and the device-limit dialog alike (this file imports nothing).
export interface AdmissionDevice {
  deviceId: string;
  deviceName?: string;
  platform?: string;
  createdAt?: string;
  lastSeenAt?: string;
  current?: boolean;
  [k: string]: unknown;
}

export interface VaultChallenge {
  challenge: string;
  expiresIn?: number;
  vaultRequired: boolean;
  vault?: Record<string, unknown>;
  // The account the proof names (with the vault).
  accountId?: string;
}

export interface VaultProof {
  challenge: string;
  proof: string;
}

export interface DeviceAdmission {
  max: number;
  current: number;
  expiresAt: number;
  listDevices(): Promise<AdmissionDevice[]>;
  vaultChallenge(): Promise<VaultChallenge>;
  removeDevice(deviceId: string, proof?: VaultProof): Promise<void>;
}

export type DeviceLimitResolver = (admission: DeviceAdmission) => Promise<void>;

// A sign-in waiting on the device-limit dialog.
export interface DeviceLimitRequest {
  admission: DeviceAdmission;
  resolve(): void;
  reject(error: Error): void;
}
