// The account's vault: the 32-byte vault key that seals the workspace, held
// in this page's memory only while unlocked. Setting it up derives an
// account key from the passphrase (Argon2id with the engine's default
// parameters) and wraps a fresh vault key with it and with a fresh recovery
// key; the service keeps only the wrapped keys. A new passphrase or new
// recovery words replace the record with a proof by the vault-proof key, so
// a stolen session alone cannot swap the vault's keys.
import type { Crypto, SealedValue } from "../engines/crypto";
import { WorkspaceError } from "../model/errors";
import type { AdmittedAccount, VaultSetupResult, VaultState, WorkspaceVault } from "./contract";
import type { KeyRecord, KeyRecordClient } from "./keys";
import { ServiceRefusal } from "./request";

export const VAULT_PASSPHRASE_REQUIRED = "vault_passphrase_required";
export const VAULT_PASSPHRASE_INVALID = "vault_passphrase_invalid";
export const VAULT_RECOVERY_WORDS_INVALID = "vault_recovery_words_invalid";
export const VAULT_KEY_INVALID = "vault_key_invalid";
export const VAULT_NOT_SET_UP = "vault_not_set_up";
export const VAULT_ALREADY_SET_UP = "vault_exists";
export const VAULT_LOCKED = "workspace_vault_locked";
export const VAULT_REWRAP_PURPOSE = "vault_key_rewrap";

export type VaultCrypto = Pick<Crypto,
  "DEFAULT_KDF_PARAMS" | "toBase64" | "fromBase64" | "encrypt" | "decrypt" | "generateSalt" | "deriveAccountKey"
  | "generateVaultKey" | "wrapVaultKey" | "unwrapVaultKey" | "generateRecoveryKey" | "recoveryKeyFromWords"
  | "wrapVaultKeyWithRecovery" | "unwrapVaultKeyWithRecovery" | "deriveVaultProofKeypair" | "buildVaultProofPayload"
  | "signVaultProof" | "vaultRewrapSubject">;

const wipe = (b: Uint8Array | null | undefined) => { b?.fill(0); };

function sealedOf(text: string): SealedValue {
  try { return JSON.parse(text) as SealedValue; } catch { throw new WorkspaceError("vault_record_invalid"); }
}

// The record's proof key is derived from the vault key: a key that does not
// give it belongs to another vault (or the record was tampered with).
function belongsTo(c: VaultCrypto, vaultKey: Uint8Array, record: KeyRecord, accountId: string): boolean {
  const pair = c.deriveVaultProofKeypair(vaultKey, accountId);
  const matches = c.toBase64(pair.publicKey) === record.vaultProofPublicKey;
  wipe(pair.secretKey);
  return matches;
}

export type VaultSecret = { passphrase: string; words?: undefined } | { words: string; passphrase?: undefined };

// The vault key a passphrase or the recovery words open, checked against
// the record's proof key; refused with the code of what was given.
export function openVaultKey(c: VaultCrypto, record: KeyRecord, accountId: string, secret: VaultSecret): Uint8Array {
  let wrapping: Uint8Array | null = null;
  const refusal = secret.passphrase !== undefined ? VAULT_PASSPHRASE_INVALID : VAULT_RECOVERY_WORDS_INVALID;
  try {
    if (secret.passphrase !== undefined) {
      if (typeof secret.passphrase !== "string" || secret.passphrase === "") throw new WorkspaceError(VAULT_PASSPHRASE_REQUIRED);
      const p = record.kdfParams;
      wrapping = c.deriveAccountKey(secret.passphrase, c.fromBase64(record.kdfSalt), p.memory, p.iterations, p.parallelism);
    } else {
      try {
        wrapping = c.recoveryKeyFromWords(String(secret.words ?? "")).key;
      } catch (e) {
        // The engine's own sentence says what is wrong with the words.
        throw new WorkspaceError(VAULT_RECOVERY_WORDS_INVALID, e instanceof Error ? e.message : VAULT_RECOVERY_WORDS_INVALID, { cause: e });
      }
    }
    let vaultKey: Uint8Array;
    try {
      vaultKey = secret.passphrase !== undefined
        ? c.unwrapVaultKey(sealedOf(record.wrappedVaultKey), wrapping)
        : c.unwrapVaultKeyWithRecovery(sealedOf(record.wrappedVaultKeyRecovery), wrapping);
    } catch (e) {
      throw new WorkspaceError(refusal, refusal, { cause: e });
    }
    if (!belongsTo(c, vaultKey, record, accountId)) { wipe(vaultKey); throw new WorkspaceError(VAULT_KEY_INVALID); }
    return vaultKey;
  } finally {
    wipe(wrapping);
  }
}

// A proof by the vault-proof key over the five lines the service checks.
export function signVaultProof(c: VaultCrypto, vaultKey: Uint8Array, accountId: string, purpose: string, challenge: string, subject: string): string {
  const pair = c.deriveVaultProofKeypair(vaultKey, accountId);
  try {
    return c.signVaultProof(c.buildVaultProofPayload(purpose, challenge, accountId, subject), pair.secretKey);
  } finally {
    wipe(pair.secretKey);
  }
}

export class AccountVault implements WorkspaceVault {
  private vaultKey: Uint8Array | null = null;
  private record: KeyRecord | null = null;

  constructor(
    private readonly account: AdmittedAccount,
    private readonly keys: KeyRecordClient,
    private readonly crypto: VaultCrypto,
  ) {}

  async state(): Promise<VaultState> {
    this.record = await this.keys.load();
    if (!this.record) return "setup_required";
    return this.vaultKey ? "ready" : "unlock_required";
  }

  isUnlocked(): boolean {
    return this.vaultKey !== null;
  }

  async setup(options: unknown): Promise<VaultSetupResult> {
    const passphrase = (options as { passphrase?: unknown } | null)?.passphrase;
    if (typeof passphrase !== "string" || passphrase === "") throw new WorkspaceError(VAULT_PASSPHRASE_REQUIRED);
    const c = this.crypto;
    const vaultKey = c.generateVaultKey();
    const recovery = c.generateRecoveryKey();
    let accountKey: Uint8Array | null = null;
    try {
      const salt = c.generateSalt();
      accountKey = c.deriveAccountKey(passphrase, salt);
      const record: KeyRecord = {
        wrappedVaultKey: JSON.stringify(c.wrapVaultKey(vaultKey, accountKey)),
        kdfSalt: c.toBase64(salt),
        kdfParams: { ...c.DEFAULT_KDF_PARAMS },
        kdfVersion: 1,
        wrappedVaultKeyRecovery: JSON.stringify(c.wrapVaultKeyWithRecovery(vaultKey, recovery.key)),
        vaultProofPublicKey: c.toBase64(c.deriveVaultProofKeypair(vaultKey, this.account.accountId).publicKey),
      };
      try {
        await this.keys.create(record);
      } catch (e) {
        // Another device set the vault up first: its passphrase opens it.
        if (e instanceof ServiceRefusal && e.code === VAULT_ALREADY_SET_UP) this.record = await this.keys.load();
        throw e;
      }
      this.record = record;
      this.vaultKey = vaultKey;
      return { recoveryWords: recovery.words.join(" ") };
    } catch (e) {
      wipe(vaultKey);
      throw e;
    } finally {
      wipe(accountKey);
      wipe(recovery.key);
    }
  }

  async unlock(passphrase: string): Promise<void> {
    const record = await this.current();
    this.take(openVaultKey(this.crypto, record, this.account.accountId, { passphrase }));
  }

  async unlockWithRecovery(words: string): Promise<void> {
    const record = await this.current();
    this.take(openVaultKey(this.crypto, record, this.account.accountId, { words }));
  }

  // A key from elsewhere (the biometric store) is taken only when it is this
  // account's vault key: its proof key must be the record's.
  async unlockWithKey(key: unknown): Promise<void> {
    if (!(key instanceof Uint8Array) || key.length !== 32) throw new WorkspaceError(VAULT_KEY_INVALID);
    const record = await this.current();
    const copy = new Uint8Array(key);
    if (!belongsTo(this.crypto, copy, record, this.account.accountId)) { wipe(copy); throw new WorkspaceError(VAULT_KEY_INVALID); }
    this.take(copy);
  }

  async changePassphrase(value: string): Promise<void> {
    if (typeof value !== "string" || value === "") throw new WorkspaceError(VAULT_PASSPHRASE_REQUIRED);
    const vaultKey = this.unlockedKey();
    const record = await this.current();
    const c = this.crypto;
    let accountKey: Uint8Array | null = null;
    try {
      const salt = c.generateSalt();
      accountKey = c.deriveAccountKey(value, salt);
      await this.replace({
        ...record, wrappedVaultKey: JSON.stringify(c.wrapVaultKey(vaultKey, accountKey)), kdfSalt: c.toBase64(salt),
        kdfParams: { ...c.DEFAULT_KDF_PARAMS },
      });
    } finally {
      wipe(accountKey);
    }
  }

  async regenerateRecoveryWords(): Promise<VaultSetupResult> {
    const vaultKey = this.unlockedKey();
    const record = await this.current();
    const recovery = this.crypto.generateRecoveryKey();
    try {
      await this.replace({ ...record, wrappedVaultKeyRecovery: JSON.stringify(this.crypto.wrapVaultKeyWithRecovery(vaultKey, recovery.key)) });
      return { recoveryWords: recovery.words.join(" ") };
    } finally {
      wipe(recovery.key);
    }
  }

  // A copy: the holder wipes it when done, this vault keeps its own.
  key(): Uint8Array {
    return new Uint8Array(this.unlockedKey());
  }

  async seal(text: string): Promise<SealedValue> {
    return this.crypto.encrypt(text, this.unlockedKey());
  }

  async unseal(sealed: unknown): Promise<string> {
    return this.crypto.decrypt(sealed as SealedValue, this.unlockedKey());
  }

  async lock(): Promise<void> {
    wipe(this.vaultKey);
    this.vaultKey = null;
  }

  async close(): Promise<void> {
    await this.lock();
    this.record = null;
  }

  private async current(): Promise<KeyRecord> {
    if (!this.record) this.record = await this.keys.load();
    if (!this.record) throw new WorkspaceError(VAULT_NOT_SET_UP);
    return this.record;
  }

  private unlockedKey(): Uint8Array {
    if (!this.vaultKey) throw new WorkspaceError(VAULT_LOCKED);
    return this.vaultKey;
  }

  private take(vaultKey: Uint8Array): void {
    wipe(this.vaultKey);
    this.vaultKey = vaultKey;
  }

  private async replace(next: KeyRecord): Promise<void> {
    const challenge = await this.keys.challenge();
    const proof = signVaultProof(this.crypto, this.unlockedKey(), this.account.accountId, VAULT_REWRAP_PURPOSE, challenge, this.crypto.vaultRewrapSubject(next));
    await this.keys.replace(next, { challenge, proof });
    this.record = next;
  }
}
