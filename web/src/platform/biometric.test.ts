import { beforeEach, describe, expect, it, vi } from "vitest";
import { BiometricUnlock, INVALID_VAULT_KEY } from "./biometric";
import { MemoryStorage } from "./memoryStorage";

function shell(answers: Record<string, unknown>) {
  const calls: [string, unknown][] = [];
  const run = vi.fn(async (cmd: string, args?: unknown) => {
    calls.push([cmd, args]);
    const a = answers[cmd];
    if (a instanceof Error) throw a;
    return a;
  });
  return { invoke: async () => run as never, calls };
}

const b64 = (n: number) => btoa(String.fromCharCode(...new Uint8Array(n).fill(7)));

beforeEach(() => { (globalThis as Record<string, unknown>).localStorage = new MemoryStorage(); });

describe("biometric unlock", () => {
  it("is never ready where the shell has no biometry; availability is asked once", async () => {
    const s = shell({ biometric_available: false });
    const u = new BiometricUnlock(s.invoke);
    u.enable();
    expect(await u.prepare("acc")).toBe(false);
    expect(await u.checkAvailable()).toBe(false);
    expect(s.calls).toEqual([["biometric_available", undefined]]);
    expect(await new BiometricUnlock(null).checkAvailable()).toBe(false);
  });

  it.each([[31, INVALID_VAULT_KEY], [32, null]])("a stored key of %i bytes unlocks: %s", async (n, error) => {
    const u = new BiometricUnlock(shell({ biometric_available: true, load_biometric_key: b64(n) }).invoke);
    let given: Uint8Array | undefined;
    const run = u.unlock("acc", async (k) => { given = k; expect(k.length).toBe(32); });
    if (error) await expect(run).rejects.toThrow(error);
    else { await run; expect(given!.every((b) => b === 0)).toBe(true); }
  });

  it("saves the key in base64 when enabled and available, wipes it, and only logs a refusal", async () => {
    const s = shell({ biometric_available: true, save_biometric_key: new Error("biometric authentication not available") });
    const u = new BiometricUnlock(s.invoke);
    u.enable();
    const key = new Uint8Array(32).fill(9);
    await u.storeKey("acc", key);
    expect(s.calls.at(-1)).toEqual(["save_biometric_key", { keyB64: btoa(String.fromCharCode(...new Uint8Array(32).fill(9))), accountId: "acc" }]);
    expect(key.every((b) => b === 0)).toBe(true);
    await expect(u.unlock(null, async () => {})).rejects.toThrow("workspace_account_not_admitted");
    await u.disable("acc");
    expect(u.enabled()).toBe(false);
    expect(s.calls.at(-1)).toEqual(["clear_biometric_key", { accountId: "acc" }]);
  });
});
