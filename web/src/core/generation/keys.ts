// The account's key record on the service ("/api/v1/sync/keys"): the vault
// key wrapped by the passphrase's account key and by the recovery key, the
// KDF salt and parameters, and the vault-proof public key. This device keeps
// the last record it read, so the vault still unlocks when the service is
// out of reach; the service's answer, when there is one, always wins.
import { readFrom, removeFrom, writeTo, type StorageLike } from "../../platform/storage";
import { vaultWrappedKeysKey } from "../storage/keys";
import { WorkspaceError } from "../model/errors";
import { isUnreachable, sessionJson, type Json } from "./request";

export interface KdfParams {
  memory: number;
  iterations: number;
  parallelism: number;
}

export interface KeyRecord {
  wrappedVaultKey: string;
  kdfSalt: string;
  kdfParams: KdfParams;
  kdfVersion: 1;
  wrappedVaultKeyRecovery: string;
  vaultProofPublicKey: string;
}

export const KEYS_PATH = "/api/v1/sync/keys";
export const KEYS_CHALLENGE_PATH = "/api/v1/sync/vault-challenge";
export const VAULT_RECORD_INVALID = "vault_record_invalid";

const text = (v: unknown): v is string => typeof v === "string" && v !== "";
const count = (v: unknown): v is number => Number.isInteger(v) && (v as number) > 0;

// Only the fields of the set-up, in a fixed order: the record is what the
// rewrap proof covers, so nothing else may ride along.
export function readKeyRecord(v: unknown): KeyRecord | null {
  const o = v as Json | null;
  if (!o || typeof o !== "object") return null;
  const p = o.kdfParams as Json | null;
  if (!text(o.wrappedVaultKey) || !text(o.kdfSalt) || !text(o.wrappedVaultKeyRecovery) || !text(o.vaultProofPublicKey)) return null;
  if (!p || !count(p.memory) || !count(p.iterations) || !count(p.parallelism) || o.kdfVersion !== 1) return null;
  return {
    wrappedVaultKey: o.wrappedVaultKey, kdfSalt: o.kdfSalt,
    kdfParams: { memory: p.memory as number, iterations: p.iterations as number, parallelism: p.parallelism as number },
    kdfVersion: 1, wrappedVaultKeyRecovery: o.wrappedVaultKeyRecovery, vaultProofPublicKey: o.vaultProofPublicKey,
  };
}

export interface VaultProofHeaders {
  challenge: string;
  proof: string;
}

export class KeyRecordClient {
  constructor(private readonly accountId: string, private readonly local: StorageLike | undefined) {}

  // The service's record (null: the vault was never set up), or the kept
  // one while the service cannot be reached.
  async load(): Promise<KeyRecord | null> {
    let answer: Json;
    try {
      answer = await sessionJson(KEYS_PATH);
    } catch (e) {
      const kept = this.kept();
      if (kept && isUnreachable(e)) return kept;
      throw e;
    }
    if (answer.keys === null || answer.keys === undefined) {
      removeFrom(this.local, vaultWrappedKeysKey(this.accountId));
      return null;
    }
    const record = readKeyRecord(answer.keys);
    if (!record) throw new WorkspaceError(VAULT_RECORD_INVALID);
    this.keep(record);
    return record;
  }

  async create(record: KeyRecord): Promise<void> {
    await sessionJson(KEYS_PATH, { method: "PUT", body: { ...record } });
    this.keep(record);
  }

  async challenge(): Promise<string> {
    const answer = await sessionJson(KEYS_CHALLENGE_PATH, { method: "POST", body: {} });
    if (!text(answer.challenge)) throw new WorkspaceError(VAULT_RECORD_INVALID);
    return answer.challenge;
  }

  async replace(record: KeyRecord, proof: VaultProofHeaders): Promise<void> {
    await sessionJson(KEYS_PATH, {
      method: "PUT", body: { ...record }, headers: { "X-Vault-Challenge": proof.challenge, "X-Vault-Proof": proof.proof },
    });
    this.keep(record);
  }

  forget(): void {
    removeFrom(this.local, vaultWrappedKeysKey(this.accountId));
  }

  private kept(): KeyRecord | null {
    const raw = readFrom(this.local, vaultWrappedKeysKey(this.accountId));
    if (!raw) return null;
    try { return readKeyRecord(JSON.parse(raw)); } catch { return null; }
  }

  private keep(record: KeyRecord): void {
    writeTo(this.local, vaultWrappedKeysKey(this.accountId), JSON.stringify(record));
  }
}
