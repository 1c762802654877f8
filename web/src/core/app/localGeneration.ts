// A local generation for tests under automation: a fixed account and device,
// the runtime's own local databases (the encrypted native ones in the
// window, IndexedDB in a browser), every service and every collection
// usable, before sign-in and sync. It opens only when the page is driven
// (navigator.webdriver, which the product executable never allows) and the
// test asked for it under its key, so no user's page reaches it.
import { platformInfo } from "../../platform/info";
import { localArea, readFrom, writeTo, type StorageLike } from "../../platform/storage";
import type { LocalGenerationStore } from "./localGenerationRequest";
import { exposeToAutomation } from "../engines/automation";
import type { LocalDatabases } from "../store/backend";
import { mailRecordKey } from "../store/mail";
import { crypto as cryptoEngine } from "../engines/crypto";
import { keychainCredentials } from "../store/credentials";
import { loadKeychain, type KeychainAdapter } from "../store/keychain";
import { recordStoreOver, type RecordStore } from "../store/records";
import { databasesFor } from "../store/runtimeDatabases";
import { openWorkspaceServices } from "../workspace/services";
import { installedDataSlices } from "../workspace/slices";
import type { CredentialStore } from "../credentials";
import { closeHooks } from "../workspace/closing";
import type { WorkspaceRuntime } from "../workspace/context";

export { LOCAL_GENERATION_KEY, localGenerationRequested, type LocalGenerationStore } from "./localGenerationRequest";

// The key the test generation's credentials are sealed with. Kept beside
// the store in page storage: this generation holds only test data.
export const LOCAL_KEY_KEY = "fg:automation:local-key";

export const LOCAL_ACCOUNT = "acct-local-test";
export const LOCAL_DEVICE = "device-local-test";
export const LOCAL_GENERATION = "gen-local-test";

function localKey(storage: StorageLike | undefined): Uint8Array {
  const kept = readFrom(storage, LOCAL_KEY_KEY);
  if (kept) return new Uint8Array(JSON.parse(kept) as number[]);
  const fresh = crypto.getRandomValues(new Uint8Array(32));
  writeTo(storage, LOCAL_KEY_KEY, JSON.stringify([...fresh]));
  return fresh;
}

// The keychain engine loads on the first credential call, so views that
// never touch a secret never wait for it.
function lazyCredentials(store: RecordStore, key: () => Uint8Array, keychain: () => Promise<KeychainAdapter>): CredentialStore {
  let inner: Promise<CredentialStore> | undefined;
  const get = () => (inner ??= keychain().then((k) => keychainCredentials(
    { keychain: k, store, newId: () => crypto.randomUUID(), now: () => new Date().toISOString() }, key)));
  return {
    readPrefix: async (p) => (await get()).readPrefix(p),
    get: async (k) => (await get()).get(k),
    set: async (k, v, m) => (await get()).set(k, v, m),
    remove: async (k) => (await get()).remove(k),
  };
}

export interface LocalGenerationOptions {
  databases?: LocalDatabases;
  store?: LocalGenerationStore;
  storage?: StorageLike;
  keychain?: () => Promise<KeychainAdapter>;
}

// The test reaches the same runtime (window.__fgEngines.localGeneration) to
// seed and read what it stores.
export async function openLocalGeneration(options: LocalGenerationOptions = {}): Promise<WorkspaceRuntime & { close(): Promise<void> }> {
  const storage = options.storage ?? localArea();
  const databases = options.databases ?? databasesFor(options.store === "browser" ? "browser" : platformInfo.runtime);
  const owned = await databases.open(LOCAL_ACCOUNT, LOCAL_GENERATION);
  try {
    await owned.adapter.init();
    const store = recordStoreOver(owned.adapter);
    const services = await openWorkspaceServices(store, {
      changeChannel: `fg-changes:${LOCAL_ACCOUNT}:${LOCAL_GENERATION}`, slices: installedDataSlices(), deviceId: LOCAL_DEVICE,
    });
    const closing = closeHooks();
    const runtime = {
      accountId: LOCAL_ACCOUNT,
      onClose: closing.add,
      deviceId: LOCAL_DEVICE,
      sync: {
        status: () => ({ state: "local" }),
        subscribe: () => () => undefined,
        isUsable: () => true,
        requestSync: async () => undefined,
      },
      storage: owned.adapter,
      credentials: lazyCredentials(store, () => localKey(storage), options.keychain ?? (() => loadKeychain())),
      mailKey: () => mailRecordKey(localKey(storage), LOCAL_ACCOUNT),
      signingKeys: (profileId: string) => cryptoEngine.deriveProfileSigningKeypair(localKey(storage), LOCAL_ACCOUNT, profileId),
      services,
      async close() {
        await closing.run();
        services.close();
        await owned.close();
      },
    };
    exposeToAutomation("localGeneration", runtime);
    return runtime;
  } catch (e) {
    await owned.close().catch(() => undefined);
    throw e;
  }
}
