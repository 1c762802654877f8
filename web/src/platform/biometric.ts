// Biometric unlock of the vault on the native desktop: the vault key kept
// behind the shell's biometric key store. Availability is asked once per
// page; on this host it is always false and unlock is never offered.
import type { InvokeArgs } from "./shell/core";
import { readLocal, removeLocal, writeLocal } from "./storage";
import { loadInvoke } from "./shell/lazyInvoke";
import { BIOMETRIC_ENABLED_KEY } from "./keys";
import { log } from "./log";
import { base64ToBytes, bytesToBase64 } from "./base64";

type Invoke = <T>(cmd: string, args?: InvokeArgs) => Promise<T>;

export const INVALID_VAULT_KEY = "Invalid vault key from biometric store";

function fromBase64(text: string): Uint8Array | null {
  try {
    return base64ToBytes(text);
  } catch {
    return null;
  }
}

export function biometricLabel(faceScanner: boolean): string {
  return faceScanner ? "Face ID" : "Touch ID";
}

export class BiometricUnlock {
  private readonly available: Promise<boolean>;
  ready = false;

  constructor(private readonly invoke: (() => Promise<Invoke>) | null) {
    this.available = invoke
      ? invoke().then((run) => run<unknown>("biometric_available")).then((v) => v === true, () => false)
      : Promise.resolve(false);
  }

  checkAvailable(): Promise<boolean> { return this.available; }
  enabled(): boolean { return readLocal(BIOMETRIC_ENABLED_KEY) === "true"; }

  private async call<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
    if (!this.invoke) throw new Error("biometric not available");
    return (await this.invoke())<T>(cmd, args);
  }

  async prepare(accountId: string | null): Promise<boolean> {
    this.ready = false;
    if (!accountId || !this.enabled() || !(await this.available)) return false;
    this.ready = await this.call<boolean>("has_biometric_key", { accountId }).then((v) => v === true, () => false);
    return this.ready;
  }

  // The key bytes are wiped whatever happens.
  async storeKey(accountId: string | null, key: Uint8Array): Promise<void> {
    try {
      if (!accountId || !this.enabled() || !(await this.available)) return;
      await this.call("save_biometric_key", { keyB64: bytesToBase64(key), accountId });
    } catch (e) {
      log.warn("[vault] Could not store the biometric vault key:", e);
    } finally {
      key.fill(0);
    }
  }

  async unlock(accountId: string | null, open: (key: Uint8Array) => Promise<void>): Promise<void> {
    if (!accountId) throw new Error("workspace_account_not_admitted");
    const text = await this.call<string>("load_biometric_key", { accountId });
    const key = typeof text === "string" ? fromBase64(text) : null;
    if (!key || key.length !== 32) { key?.fill(0); throw new Error(INVALID_VAULT_KEY); }
    try { await open(key); } finally { key.fill(0); }
  }

  enable(): void { writeLocal(BIOMETRIC_ENABLED_KEY, "true"); }

  async disable(accountId: string | null): Promise<void> {
    removeLocal(BIOMETRIC_ENABLED_KEY);
    this.ready = false;
    if (accountId) await this.call("clear_biometric_key", { accountId }).catch(() => undefined);
  }
}

let page: BiometricUnlock | undefined;

export function biometricUnlock(native: boolean): BiometricUnlock {
  page ??= new BiometricUnlock(native ? loadInvoke : null);
  return page;
}
