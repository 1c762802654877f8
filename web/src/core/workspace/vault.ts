// The account's vault: the 32-byte vault key that seals the workspace, held
// in this page's memory only while unlocked. Setting it up derives an
// account key from the passphrase (Argon2id with the engine's default
// parameters) and wraps a fresh vault key with it and with a fresh recovery
// key; the service keeps only the wrapped keys. A new passphrase or new
// recovery words replace the record with a proof by the vault-proof key, so
// a stolen session alone cannot swap the vault's keys.
import type { Crypto, SealedValue } from "../engines/crypto";
import { WorkspaceError } from "../app/errors";
import type { AdmittedAccount, VaultSetupResult, VaultState, WorkspaceVault } from "../app/lifecycle";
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
    if (typeof passphrase !== "string" || passphrase === "") throw new WorkspaceError(VAULT_PASSPHRASE_REQUIRED);
    const record = await this.current();
    const c = this.crypto;
    const p = record.kdfParams;
    let accountKey: Uint8Array | null = null;
    try {
      accountKey = c.deriveAccountKey(passphrase, c.fromBase64(record.kdfSalt), p.memory, p.iterations, p.parallelism);
      this.accept(this.open(() => c.unwrapVaultKey(sealedOf(record.wrappedVaultKey), accountKey!), VAULT_PASSPHRASE_INVALID), record);
    } finally {
      wipe(accountKey);
    }
  }

  async unlockWithRecovery(words: string): Promise<void> {
    const record = await this.current();
    const c = this.crypto;
    let key: Uint8Array | null = null;
    try {
      try {
        key = c.recoveryKeyFromWords(String(words ?? "")).key;
      } catch (e) {
        // The engine's own sentence says what is wrong with the words.
        throw new WorkspaceError(VAULT_RECOVERY_WORDS_INVALID, e instanceof Error ? e.message : VAULT_RECOVERY_WORDS_INVALID, { cause: e });
      }
      this.accept(this.open(() => c.unwrapVaultKeyWithRecovery(sealedOf(record.wrappedVaultKeyRecovery), key!), VAULT_RECOVERY_WORDS_INVALID), record);
    } finally {
      wipe(key);
    }
  }

  // A key from elsewhere (the biometric store) is taken only when it is this
  // account's vault key: its proof key must be the record's.
  async unlockWithKey(key: unknown): Promise<void> {
    if (!(key instanceof Uint8Array) || key.length !== 32) throw new WorkspaceError(VAULT_KEY_INVALID);
    const record = await this.current();
    this.accept(new Uint8Array(key), record);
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

  private open(unwrap: () => Uint8Array, refusal: string): Uint8Array {
    try { return unwrap(); } catch (e) { throw new WorkspaceError(refusal, refusal, { cause: e }); }
  }

  // The record's proof key is derived from the vault key: a key that does
  // not give it belongs to another vault (or the record was tampered with).
  private accept(vaultKey: Uint8Array, record: KeyRecord): void {
    const pair = this.crypto.deriveVaultProofKeypair(vaultKey, this.account.accountId);
    const matches = this.crypto.toBase64(pair.publicKey) === record.vaultProofPublicKey;
    wipe(pair.secretKey);
    if (!matches) { wipe(vaultKey); throw new WorkspaceError(VAULT_KEY_INVALID); }
    wipe(this.vaultKey);
    this.vaultKey = vaultKey;
  }

  private async replace(next: KeyRecord): Promise<void> {
    const c = this.crypto;
    const challenge = await this.keys.challenge();
    const pair = c.deriveVaultProofKeypair(this.unlockedKey(), this.account.accountId);
    let proof: string;
    try {
      proof = c.signVaultProof(c.buildVaultProofPayload(VAULT_REWRAP_PURPOSE, challenge, this.account.accountId, c.vaultRewrapSubject(next)), pair.secretKey);
    } finally {
      wipe(pair.secretKey);
    }
    await this.keys.replace(next, { challenge, proof });
    this.record = next;
  }
}
