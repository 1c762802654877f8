// The workspace runtime every view of an open workspace works with, and the
// context that hands it out. Members that are not installed for the account
// or the runtime are absent.
import { createContext, useContext } from "solid-js";
import type { CredentialStore } from "../credentials";
import type { WorkspaceServices } from "../workspace/services";

export type { WorkspaceServices };

export const WORKSPACE_CONTEXT_MISSING = "V2 products require their generation-owned provider";

export interface WorkspaceSyncStatusSource {
  status(): unknown;
  subscribe(listener: (status: unknown) => void): () => void;
  isUsable(collection: string): boolean;
  requestSync(options?: { collections?: string[]; retryBlocked?: boolean; intent?: "prepare"; awaitRateWindow?: boolean }): Promise<unknown>;
  halted?(): string | null;
  // The device's download strategy and the automatic-delivery switch.
  selectDeviceStrategy?(strategy: string): Promise<unknown>;
  setAutomaticDelivery?(on: boolean): void;
}

export interface WorkspacePreferences {
  read(key: string): unknown;
  set(key: string, value: unknown): Promise<void>;
  subscribe(listener: () => void): () => void;
  localOverrides?: Record<string, unknown>;
}

export interface WorkspaceRuntime {
  accountId: string;
  deviceId: string;
  sync: WorkspaceSyncStatusSource;
  storage?: unknown;
  preferences?: WorkspacePreferences;
  attachments?: unknown;
  messaging?: unknown;
  oru?: unknown;
  push?: unknown;
  credentials?: CredentialStore;
  accountActions?: unknown;
  // The typed services of the feature areas, over this generation's
  // record store.
  services: WorkspaceServices;
}

export const WorkspaceContext = createContext<WorkspaceRuntime>();

export function useWorkspace(): WorkspaceRuntime {
  const runtime = useContext(WorkspaceContext);
  if (!runtime) throw new Error(WORKSPACE_CONTEXT_MISSING);
  return runtime;
}
