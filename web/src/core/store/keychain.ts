// The "V2 keychain" area: named secrets of the account in the body of the
// file record "account-keychain", and the "V2 Store Files" area: entries of
// an encrypted store.
import { storeWasm } from "../engines/store";
import { json, loadOperations, optionalText, parsed, type AreaSpec, type Operations } from "./adapter";
import type { PayloadRef, RecordStore } from "./records";
import type { Rec } from "../model/records";

export const KEYCHAIN_OPERATIONS = [
  "v2KeychainFileCatalog", "v2KeychainRead", "v2KeychainReadPrefix", "v2KeychainRemove", "v2KeychainWrite",
] as const;
export const KEYCHAIN_AREA: AreaSpec<(typeof KEYCHAIN_OPERATIONS)[number]> = {
  area: "V2 keychain",
  context: "V2 keychain requires store-WASM",
  operations: KEYCHAIN_OPERATIONS,
};
export const KEYCHAIN_FILE_ID = "account-keychain";

export const STORE_ENTRY_OPERATIONS = [
  "v2StoreContentInspect", "v2StoreInitializeKey", "v2StoreVerifyKey", "v2StoreEntryRead", "v2StoreEntryWrite",
  "v2StoreEntryRemove",
] as const;
export const STORE_FILES_AREA: AreaSpec<(typeof STORE_ENTRY_OPERATIONS)[number]> = {
  area: "V2 Store Files",
  context: "V2 Store Files require store-WASM",
  operations: STORE_ENTRY_OPERATIONS,
  plural: true,
};

export function keychainAdapter(ops: Operations<(typeof KEYCHAIN_OPERATIONS)[number]>) {
  return {
    read: (body: string | null, name: string, key: Uint8Array) => optionalText(ops.v2KeychainRead(body, name, key)),
    readPrefix: (body: string | null, prefix: string, key: Uint8Array) =>
      parsed<Record<string, string>>(ops.v2KeychainReadPrefix(body, prefix, key)),
    write: (body: string | null, name: string, value: string, metadata: Rec, key: Uint8Array, now: string) =>
      optionalText(ops.v2KeychainWrite(body, name, value, json(metadata), key, now)),
    remove: (body: string | null, name: string, now: string) => optionalText(ops.v2KeychainRemove(body, name, now)),
    fileCatalog: (existing: Rec | null, bodyRef: PayloadRef, now: string) =>
      parsed<Rec>(ops.v2KeychainFileCatalog(existing ? json(existing) : null, json(bodyRef), now)),
  };
}
export type KeychainAdapter = ReturnType<typeof keychainAdapter>;
export const loadKeychain = async (handle = storeWasm()) => keychainAdapter(await loadOperations(handle, KEYCHAIN_AREA));

export function storeEntriesAdapter(ops: Operations<(typeof STORE_ENTRY_OPERATIONS)[number]>) {
  return {
    inspect: (content: string) => parsed<{ encrypted: boolean; entryCount: number; names: string[] }>(ops.v2StoreContentInspect(content)),
    initializeKey: (content: string, key: Uint8Array) => ops.v2StoreInitializeKey(content, key) as string,
    verifyKey: (content: string, key: Uint8Array) => void ops.v2StoreVerifyKey(content, key),
    read: (content: string, name: string, key: Uint8Array | null) =>
      optionalText(ops.v2StoreEntryRead(content, name, key ?? new Uint8Array(0))),
    write: (content: string, name: string, value: string, metadata: Rec, key: Uint8Array | null, now: string) =>
      optionalText(ops.v2StoreEntryWrite(content, name, value, json(metadata), key ?? new Uint8Array(0), now)),
    remove: (content: string, name: string, now: string) => optionalText(ops.v2StoreEntryRemove(content, name, now)),
  };
}
export const loadStoreEntries = async (handle = storeWasm()) =>
  storeEntriesAdapter(await loadOperations(handle, STORE_FILES_AREA));

export interface KeychainServiceDeps {
  keychain: KeychainAdapter;
  store: RecordStore;
  newId: () => string;
  now: () => string;
}

// Writing a name: inside one transaction the keychain record is read again
// and must still name the body that was read (when one was: a write that
// does not depend on what it read takes the body it finds, inside the same
// transaction); the current value may be checked too. Nothing back from
// the engine means nothing changed, and nothing is written.
export async function writeKeychainEntry(
  deps: KeychainServiceDeps,
  read: { bodyRef: PayloadRef | null } | null,
  name: string,
  value: string | null,
  key: Uint8Array,
  options: { metadata?: Rec; expected?: string | null } = {},
): Promise<boolean> {
  return deps.store.transaction(async (tx) => {
    const record = (await tx.get("files", KEYCHAIN_FILE_ID)) ?? null;
    const bodyRef = (record?.bodyRef as PayloadRef | null | undefined) ?? null;
    if (read && JSON.stringify(bodyRef) !== JSON.stringify(read.bodyRef)) throw new Error("v2_keychain_changed");
    const body = bodyRef ? ((await tx.readPayload(bodyRef, true)) ?? null) : null;
    if (bodyRef && body === null) throw new Error("v2_file_payload_unavailable");
    if (options.expected !== undefined && deps.keychain.read(body, name, key) !== options.expected)
      throw new Error("v2_keychain_value_changed");
    const now = deps.now();
    const next =
      value === null ? deps.keychain.remove(body, name, now) : deps.keychain.write(body, name, value, options.metadata ?? {}, key, now);
    if (next === null) return false;
    const ref: PayloadRef = { id: deps.newId(), byteLength: new TextEncoder().encode(next).length, mediaType: "application/json" };
    await tx.writePayload(ref, next);
    await tx.put("files", deps.keychain.fileCatalog(record, ref, now));
    return true;
  });
}
