// The credential store of an open generation over the account keychain
// record: every value sealed with the vault key by the record store engine,
// every write one transaction that checks the body it started from.
import type { CredentialMetadata, CredentialStore } from "../credentials";
import { KEYCHAIN_FILE_ID, writeKeychainEntry, type KeychainServiceDeps } from "./keychain";
import type { PayloadRef, RecordTx } from "./records";

// A write that met another window's write starts again from the new body.
const WRITE_ATTEMPTS = 3;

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
  const write = async (name: string, value: string | null, metadata?: CredentialMetadata) => {
    for (let attempt = 1; ; attempt++) {
      const { bodyRef } = await read();
      try {
        await writeKeychainEntry(deps, { bodyRef }, name, value, key(), metadata ? { metadata: { ...metadata } } : {});
        return;
      } catch (e) {
        if (attempt >= WRITE_ATTEMPTS || (e as Error)?.message !== "v2_keychain_changed") throw e;
      }
    }
  };
  return {
    readPrefix: async (prefix) => deps.keychain.readPrefix((await read()).body, prefix, key()) ?? {},
    get: async (name) => deps.keychain.read((await read()).body, name, key()),
    set: (name, value, metadata) => write(name, value, metadata),
    remove: (name) => write(name, null),
  };
}
