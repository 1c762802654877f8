// What the workspace lifecycle (core/app/lifecycle.ts) runs over and reports:
// the admitted account, its vault, the open generation and the admission
// services, which this folder implements for the product.
import type { WorkspaceRuntime } from "../workspace/services";

export interface AdmittedAccount {
  accountId: string;
  deviceId: string;
}

export type VaultState = "setup_required" | "unlock_required" | "ready";
export type SignedOutReason = "client_upgrade_required" | "session_ended" | "session_lost" | "device_removed";

// A pending account request (deletion) as the service reports it.
export type LifecycleRequest = Record<string, unknown>;

export type WorkspaceState =
  | { kind: "checking"; waitingForServer: boolean }
  // kept: changes this device made that the service never got, still in
  // its copy of the workspace.
  | { kind: "signed-out"; reason?: SignedOutReason; kept?: number }
  | { kind: "vault"; vault: VaultState }
  | { kind: "lifecycle-pending"; request: LifecycleRequest; vault: VaultState }
  | { kind: "generation"; account: AdmittedAccount; runtime: WorkspaceRuntime }
  | { kind: "blocked"; code: string; detail?: string }
  | { kind: "closing" }
  | { kind: "closed" };

export interface VaultSetupResult {
  recoveryWords: string;
  [k: string]: unknown;
}

// The account's vault (the admission services create one per admitted
// identity).
export interface WorkspaceVault {
  state(): Promise<VaultState>;
  isUnlocked(): boolean;
  setup(options: unknown): Promise<VaultSetupResult>;
  unlock(passphrase: string): Promise<void>;
  unlockWithRecovery(words: string): Promise<void>;
  unlockWithKey(key: unknown): Promise<void>;
  changePassphrase(value: string): Promise<unknown>;
  regenerateRecoveryWords(): Promise<unknown>;
  key(): unknown;
  seal(text: string): Promise<unknown>;
  unseal(sealed: unknown): Promise<string>;
  lock(): Promise<void>;
  close(): Promise<void>;
}

export interface CredentialStore {
  get(name: string): Promise<string | null>;
  putSecret(name: string, value: string, meta: { label: string; service: string }): Promise<void>;
}

// An open workspace generation: its runtime for the views and its local
// store's identity.
export interface WorkspaceGeneration {
  runtime: WorkspaceRuntime;
  store: { accountId: string; deviceId: string; generation: string; credentials?: CredentialStore };
  expectedGeneration?: string;
  close(): Promise<void>;
}

// What the controller needs of the sign-in session, the device admission,
// the vault and the sync runtime.
export interface WorkspaceAdmission {
  admit(options: { onWaiting(waiting: boolean): void }): Promise<AdmittedAccount | null>;
  createVault(account: AdmittedAccount): Promise<WorkspaceVault>;
  pendingLifecycleRequest(account: AdmittedAccount): Promise<LifecycleRequest | null>;
  openGeneration(account: AdmittedAccount, vault: WorkspaceVault): Promise<WorkspaceGeneration>;
  // Removes this device's push subscription on the device and the server.
  removePushSubscription(account: AdmittedAccount): Promise<void>;
  signOutOnServer(account: AdmittedAccount): Promise<void>;
  clearSession(): Promise<void>;
  // Answers how many unsent changes kept the copy (0 when it was forgotten).
  forgetOfflineCopies(account: AdmittedAccount): Promise<number>;
  eraseLocalData?(account: AdmittedAccount, options: unknown): Promise<void>;
  onSessionEnded(listener: (identity: AdmittedAccount, info: { status?: number; code?: string }) => void): () => void;
}
