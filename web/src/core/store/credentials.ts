// The credential store of an open generation over the account keychain
// record: every value sealed with the vault key by the record store engine,
// every write one transaction that reads the body and writes the next.
import type { CredentialMetadata, CredentialStore } from "../credentials";
import { KEYCHAIN_FILE_ID, writeKeychainEntry, type KeychainServiceDeps } from "./keychain";
import type { PayloadRef, RecordTx } from "./records";

async function currentBody(tx: RecordTx): Promise<{ bodyRef: PayloadRef | null; body: string | null }> {
  const record = await tx.get("files", KEYCHAIN_FILE_ID);
  const bodyRef = (record?.deletedAt ? null : (record?.bodyRef as PayloadRef | null | undefined)) ?? null;
  if (!bodyRef) return { bodyRef: null, body: null };
  const body = await tx.readPayload(bodyRef, true);
  if (body === undefined) throw new Error("v2_file_payload_unavailable");
  return { bodyRef, body };
}

export function keychainCredentials(deps: KeychainServiceDeps, key: () => Uint8Array): CredentialStore {
  const read = () => deps.store.transaction(currentBody);
  // A set or a removal depends on nothing it read, so the body it changes is
  // the one its own transaction finds: a write of another window either
  // committed before it (and is kept) or waits behind it.
  const write = async (name: string, value: string | null, metadata?: CredentialMetadata) => {
    await writeKeychainEntry(deps, null, name, value, key(), metadata ? { metadata: { ...metadata } } : {});
  };
  return {
    readPrefix: async (prefix) => deps.keychain.readPrefix((await read()).body, prefix, key()) ?? {},
    get: async (name) => deps.keychain.read((await read()).body, name, key()),
    set: (name, value, metadata) => write(name, value, metadata),
    remove: (name) => write(name, null),
  };
}
