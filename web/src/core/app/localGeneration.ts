// A local generation for tests under automation: the feature views mounted
// over one record store kept in this page's local storage, before sign-in
// and sync exist. It opens only when the page is driven (navigator.webdriver)
// and the test asked for it under its key, so no product page reaches it.
import { readFrom, writeTo, localArea, type StorageLike } from "../../platform/storage";
import type { CredentialStore } from "../credentials";
import { loadKeychain, type KeychainAdapter } from "../store/keychain";
import { keychainCredentials } from "../store/credentials";
import { projectRecords } from "../store/projects";
import type { PayloadRef, RecordStore, RecordTx } from "../store/records";
import type { WorkspaceRuntime } from "./runtime";
import { exposeToAutomation } from "../engines/automation";

export const LOCAL_GENERATION_KEY = "fg:automation:local-generation";
export const LOCAL_STORE_KEY = "fg:automation:local-store";

interface Scope {
  navigator?: { webdriver?: boolean };
}

export function localGenerationRequested(scope: Scope = globalThis as Scope, storage: StorageLike | undefined = localArea()): boolean {
  return scope.navigator?.webdriver === true && readFrom(storage, LOCAL_GENERATION_KEY) === "1";
}

interface Snapshot {
  key: number[];
  records: Record<string, Record<string, Record<string, unknown>>>;
  payloads: Record<string, string>;
}

// Every transaction works on a copy and writes it back whole when the work
// succeeds, so a failed one leaves nothing behind.
export function storageRecordStore(storage: StorageLike | undefined, name = LOCAL_STORE_KEY): RecordStore & { key(): Uint8Array } {
  const load = (): Snapshot => {
    const text = readFrom(storage, name);
    if (text) return JSON.parse(text) as Snapshot;
    const fresh: Snapshot = { key: [...crypto.getRandomValues(new Uint8Array(32))], records: {}, payloads: {} };
    writeTo(storage, name, JSON.stringify(fresh));
    return fresh;
  };
  let queue: Promise<unknown> = Promise.resolve();
  return {
    key: () => new Uint8Array(load().key),
    transaction<T>(work: (tx: RecordTx) => Promise<T>): Promise<T> {
      const run = queue.then(async () => {
        const s = load();
        const tx: RecordTx = {
          all: async (c) => Object.values(s.records[c] ?? {}).map((r) => structuredClone(r)),
          get: async (c, id) => { const r = s.records[c]?.[id]; return r ? structuredClone(r) : undefined; },
          put: async (c, r) => { (s.records[c] ??= {})[String(r.id)] = structuredClone(r); },
          readPayload: async (ref: PayloadRef) => s.payloads[ref.id],
          writePayload: async (ref: PayloadRef, content: string) => { s.payloads[ref.id] = content; },
        };
        const result = await work(tx);
        if (!writeTo(storage, name, JSON.stringify(s))) throw new Error("local_store_write_failed");
        return result;
      });
      queue = run.catch(() => undefined);
      return run;
    },
  };
}

function lazyCredentials(store: RecordStore & { key(): Uint8Array }, keychain: () => Promise<KeychainAdapter>): CredentialStore {
  let inner: Promise<CredentialStore> | undefined;
  const get = () => (inner ??= keychain().then((k) => keychainCredentials(
    { keychain: k, store, newId: () => crypto.randomUUID(), now: () => new Date().toISOString() }, () => store.key())));
  return {
    readPrefix: async (p) => (await get()).readPrefix(p),
    get: async (k) => (await get()).get(k),
    set: async (k, v, m) => (await get()).set(k, v, m),
    remove: async (k) => (await get()).remove(k),
  };
}

// The test reaches the same runtime to seed and read what it stores.
export function localGeneration(storage: StorageLike | undefined = localArea()): WorkspaceRuntime {
  const store = storageRecordStore(storage);
  const runtime: WorkspaceRuntime = {
    accountId: "local",
    deviceId: "local",
    sync: {
      status: () => ({ state: "local" }),
      subscribe: () => () => undefined,
      isUsable: () => true,
      requestSync: async () => undefined,
    },
    credentials: lazyCredentials(store, () => loadKeychain()),
    services: { projects: projectRecords(store) },
  };
  exposeToAutomation("localGeneration", runtime);
  return runtime;
}
