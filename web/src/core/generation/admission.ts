// The admission services the workspace lifecycle runs over: the sign-in
// session, the device's admission to the account's current generation, the
// account's vault, the generation's local database, and the clean-up of a
// sign-out. A device that cannot reach the service still opens the
// generation it was last admitted to, from its local copy.
import { readFrom, removeFrom, writeTo, localArea, type StorageLike } from "../../platform/storage";
import { ACCOUNT_GENERATION_UNREACHABLE, WORKSPACE_SESSION_CHANGED, WorkspaceError } from "../model/errors";
import type {
  AdmittedAccount, LifecycleRequest, WorkspaceAdmission, WorkspaceGeneration, WorkspaceVault,
} from "./contract";
import type { SignInSessionManager } from "../session/session";
import type { LocalDatabases } from "../store/backend";
import { PUSH_DEVICE_ID_KEY, admittedGenerationKey, vaultWrappedKeysKey } from "../storage/keys";
import { purgeDeviceAccountState, type AreaStorage } from "../storage/purge";
import { KeyRecordClient } from "./keys";
import { isUnreachable, sessionJson, type Json } from "./request";
import { AccountVault, type VaultCrypto } from "./vault";

export const ACCOUNT_PATH = "/api/v1/account";
export const LIFECYCLE_REQUESTS_PATH = "/api/v1/account/lifecycle-requests";
export const PUSH_UNSUBSCRIBE_PATH = "/api/v1/messaging/push-unsubscribe";
export const LOCAL_DATABASES_UNAVAILABLE = "v2_backend_runtime_unsupported";

// How long the admission waits for the service before the loading screen
// says that it is waiting.
export const WAITING_NOTICE_MS = 800;

const GENERATION = /^[A-Za-z0-9][A-Za-z0-9_.-]{0,47}$/;

export interface OpenGenerationArgs {
  databases: LocalDatabases;
  account: AdmittedAccount;
  generation: string;
  vault: WorkspaceVault;
}

export interface AdmissionDeps {
  session: SignInSessionManager;
  crypto: VaultCrypto;
  // The runtime's local databases; none where this build has no store.
  databases?: LocalDatabases;
  openGeneration(args: OpenGenerationArgs): Promise<WorkspaceGeneration>;
  // How many changes a generation's local copy holds that the service has
  // not taken; such a copy is never forgotten.
  unpushedChanges(databases: LocalDatabases, account: AdmittedAccount, generation: string): Promise<number>;
  // What the feature areas keep in page storage, for the purge at sign-out;
  // a loader where the areas' code is fetched after the page's start.
  areaStorage: readonly (AreaStorage | undefined)[] | (() => Promise<readonly (AreaStorage | undefined)[]>);
  local?: StorageLike;
  warn?: (...args: unknown[]) => void;
}

export function createWorkspaceAdmission(deps: AdmissionDeps): WorkspaceAdmission {
  const local = deps.local ?? localArea();
  const warn = deps.warn ?? ((...a: unknown[]) => console.warn(...a));
  const session = deps.session;
  // The account last admitted in this page, for the purge at sign-out.
  let lastAccount: AdmittedAccount | null = null;

  const generationOf = (account: AdmittedAccount): string | null => {
    const g = readFrom(local, admittedGenerationKey(account.accountId));
    return g && GENERATION.test(g) && !g.includes("..") ? g : null;
  };
  const databases = (): LocalDatabases => {
    if (!deps.databases) throw new WorkspaceError(LOCAL_DATABASES_UNAVAILABLE);
    return deps.databases;
  };

  return {
    async admit({ onWaiting }) {
      await session.restore();
      const identity = session.getIdentity();
      if (!identity) return null;
      const account = { accountId: identity.accountId, deviceId: identity.deviceId };
      const notice = setTimeout(() => onWaiting(true), WAITING_NOTICE_MS);
      let answer: Json;
      try {
        answer = await sessionJson(ACCOUNT_PATH);
      } catch (e) {
        // A session the service ended is signed out; a service out of reach
        // leaves this device in the generation it was admitted to.
        if (!session.getIdentity()) return null;
        if (isUnreachable(e) && generationOf(account)) { lastAccount = account; return account; }
        if (isUnreachable(e)) throw new WorkspaceError(ACCOUNT_GENERATION_UNREACHABLE, ACCOUNT_GENERATION_UNREACHABLE, { cause: e });
        throw e;
      } finally {
        clearTimeout(notice);
        onWaiting(false);
      }
      if (answer.accountId !== account.accountId || answer.deviceId !== account.deviceId) throw new WorkspaceError(WORKSPACE_SESSION_CHANGED);
      const generation = answer.generation;
      if (typeof generation !== "string" || !GENERATION.test(generation) || generation.includes("..")) {
        throw new WorkspaceError(ACCOUNT_GENERATION_UNREACHABLE);
      }
      writeTo(local, admittedGenerationKey(account.accountId), generation);
      lastAccount = account;
      return account;
    },

    async createVault(account) {
      return new AccountVault(account, new KeyRecordClient(account.accountId, local), deps.crypto);
    },

    async pendingLifecycleRequest() {
      const answer = await sessionJson(LIFECYCLE_REQUESTS_PATH);
      const requests = Array.isArray(answer.requests) ? (answer.requests as LifecycleRequest[]) : [];
      return requests.find((r) => r && typeof r === "object" && r.state === "pending") ?? null;
    },

    async openGeneration(account, vault) {
      const generation = generationOf(account);
      if (!generation) throw new WorkspaceError(ACCOUNT_GENERATION_UNREACHABLE);
      return deps.openGeneration({ databases: databases(), account, generation, vault });
    },

    // This build subscribes to no push service; a subscription left by
    // another build is still ended on the service and forgotten here.
    async removePushSubscription(account) {
      if (!readFrom(local, PUSH_DEVICE_ID_KEY)) return;
      await sessionJson(PUSH_UNSUBSCRIBE_PATH, { method: "POST", body: { deviceId: account.deviceId } });
      removeFrom(local, PUSH_DEVICE_ID_KEY);
    },

    // The session manager's clear sends the logout, then forgets the
    // session on this device.
    async signOutOnServer() {
      await session.clear();
    },

    async clearSession() {
      // Known before the session goes: a purge that cannot learn the areas'
      // keys leaves the session as it was, to be tried again.
      const areas = typeof deps.areaStorage === "function" ? await deps.areaStorage() : deps.areaStorage;
      await session.clear();
      // The admitted generation stays for forgetOfflineCopies, which runs next.
      const extra = lastAccount ? [vaultWrappedKeysKey(lastAccount.accountId)] : [];
      purgeDeviceAccountState({ local, areas, extraLocalKeys: [PUSH_DEVICE_ID_KEY, ...extra] });
    },

    async forgetOfflineCopies(account) {
      const generation = generationOf(account);
      removeFrom(local, vaultWrappedKeysKey(account.accountId));
      removeFrom(local, admittedGenerationKey(account.accountId));
      if (!generation || !deps.databases) return 0;
      const kept = await deps.unpushedChanges(deps.databases, account, generation);
      if (kept > 0) {
        warn("[workspace] Keeping this device's copy of the workspace: it holds changes the service does not have yet");
        return kept;
      }
      await deps.databases.erase(account.accountId, generation);
      return 0;
    },

    async eraseLocalData(account) {
      const generation = generationOf(account);
      if (!generation) return;
      await databases().erase(account.accountId, generation);
      removeFrom(local, admittedGenerationKey(account.accountId));
    },

    onSessionEnded(listener) {
      return session.onSessionEnded(listener);
    },
  };
}
