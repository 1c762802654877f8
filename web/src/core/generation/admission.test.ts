// The workspace admission against the real service double (strict mode) and
// the real crypto engine: admitting a signed-in device to its generation,
// the vault's set-up, unlocks and key changes, the service out of reach,
// and what sign-out forgets.
import { beforeEach, describe, expect, test } from "vitest";
import { installAuthSession } from "../api/client";
import crypto from "../engines/crypto";
import type { AdmittedAccount, WorkspaceAdmission, WorkspaceVault } from "./contract";
import { SignInSession } from "../session/manager";
import { MemorySecrets, MemoryStorage, testDevice } from "../session/testkit";
import type { LocalDatabases } from "../store/backend";
import { AUTH_SESSION_SECRET_NAME, admittedGenerationKey, vaultWrappedKeysKey } from "../storage/keys";
import { createWorkspaceAdmission, type AdmissionDeps } from "./admission";
import { signInByCode, useServiceDouble } from "../workspace/testkit";
import { removeDevicesWithVault } from "./proof";

const double = useServiceDouble();
let uninstall: (() => void) | undefined;
beforeEach(() => uninstall?.());

interface Erased { accountId: string; generation: string }

function setup(opts: { secrets?: MemorySecrets; unpushed?: boolean; areaStorage?: AdmissionDeps["areaStorage"] } = {}) {
  const secrets = opts.secrets ?? new MemorySecrets();
  const device = testDevice(1, "native");
  const session = new SignInSession({ mode: "token", device: () => device, store: secrets, local: double.page });
  uninstall = installAuthSession(session);
  const erased: Erased[] = [];
  const databases: LocalDatabases = {
    open: async () => { throw new Error("not opened in these tests"); },
    erase: async (accountId, generation) => { erased.push({ accountId, generation }); },
  };
  const admission = createWorkspaceAdmission({
    session, crypto, databases, local: double.page, warn: () => undefined, areaStorage: opts.areaStorage ?? [],
    openGeneration: async () => { throw new Error("not opened in these tests"); },
    unpushedChanges: async () => (opts.unpushed ? 2 : 0),
  });
  return { session, secrets, admission, erased };
}

const signIn = (session: SignInSession, email?: string) => signInByCode(double.d, session, email);

const admit = (a: WorkspaceAdmission, waits: boolean[] = []) => a.admit({ onWaiting: (w) => waits.push(w) });
const codeOf = (p: Promise<unknown>) => p.then(() => "resolved", (e) => (e as { code?: string }).code ?? String(e));

async function setUpVault(admission: WorkspaceAdmission, account: AdmittedAccount, passphrase = "correct horse battery") {
  const vault = await admission.createVault(account);
  expect(await vault.state()).toBe("setup_required");
  const { recoveryWords } = await vault.setup({ passphrase });
  return { vault, recoveryWords };
}

// A vault as a fresh page sees it: the record from the service, locked.
async function reopened(admission: WorkspaceAdmission, account: AdmittedAccount): Promise<WorkspaceVault> {
  const vault = await admission.createVault(account);
  expect(await vault.state()).toBe("unlock_required");
  return vault;
}

describe("admission", () => {
  test("admits the signed-in device to the account's generation, and a stranger's double.page to nothing", async () => {
    const { session, admission } = setup();
    expect(await admit(admission)).toBeNull();
    const email = await signIn(session);
    const account = await admit(admission);
    expect(account).toEqual(session.getIdentity());
    const summary = await double.d.control("GET", `accounts?email=${encodeURIComponent(email)}`);
    expect(double.page.getItem(admittedGenerationKey(account!.accountId))).toBe(summary.generation);
  });

  test("a removed device is signed out, not blocked", async () => {
    const { session, admission } = setup();
    await signIn(session);
    await double.d.control("POST", "devices/remove", { deviceId: session.getIdentity()!.deviceId });
    expect(await admit(admission)).toBeNull();
    expect(session.getIdentity()).toBeNull();
  });

  test.each([
    ["no answer", { drop: "before" }],
    ["a server fault", { status: 503, code: "unavailable" }],
  ])("with %s the device opens the generation it was admitted to, and without one it is blocked", async (_, fault) => {
    const { session, admission } = setup();
    await signIn(session);
    const account = await admit(admission);
    await double.d.control("POST", "faults", { method: "GET", path: "/api/v1/account", times: 2, ...fault });
    expect(await admit(admission)).toEqual(account);
    double.page.removeItem(admittedGenerationKey(account!.accountId));
    expect(await codeOf(admit(admission))).toBe("account_generation_unreachable");
  });

  test("says that it waits while the service is slow", async () => {
    const { session, admission } = setup();
    await signIn(session);
    await double.d.control("POST", "faults", { method: "GET", path: "/api/v1/account", delayMs: 1200 });
    const waits: boolean[] = [];
    await admit(admission, waits);
    expect(waits).toEqual([true, false]);
  });

  test("reads a pending deletion request", async () => {
    const { session, admission } = setup();
    const email = await signIn(session);
    const account = (await admit(admission))!;
    expect(await admission.pendingLifecycleRequest(account)).toBeNull();
    await double.d.control("POST", "accounts", { email, pendingDeletion: true });
    expect(await admission.pendingLifecycleRequest(account)).toMatchObject({ kind: "deletion", state: "pending" });
  });
});

describe("vault", () => {
  test("set up once: the service keeps only wrapped keys, and the passphrase, the recovery words or the key unlock it again", async () => {
    const { session, admission } = setup();
    const email = await signIn(session);
    const account = (await admit(admission))!;
    const { vault, recoveryWords } = await setUpVault(admission, account);
    expect(recoveryWords.split(" ")).toHaveLength(12);
    expect(vault.isUnlocked()).toBe(true);
    const key = vault.key() as Uint8Array;

    const summary = await double.d.control("GET", `accounts?email=${encodeURIComponent(email)}`);
    expect(summary.keys).toBe(true);
    const stored = JSON.parse(double.page.getItem(vaultWrappedKeysKey(account.accountId))!);
    expect(stored.kdfParams).toEqual({ memory: 65536, iterations: 3, parallelism: 4 });
    expect(JSON.stringify(stored)).not.toContain(crypto.toBase64(key));

    const unlocks: [string, (v: WorkspaceVault) => Promise<void>][] = [
      ["passphrase", (v) => v.unlock("correct horse battery")],
      ["recovery words in capitals", (v) => v.unlockWithRecovery(recoveryWords.toUpperCase())],
      ["vault key", (v) => v.unlockWithKey(new Uint8Array(key))],
    ];
    for (const [, unlock] of unlocks) {
      const again = await reopened(admission, account);
      await unlock(again);
      expect(crypto.toBase64(again.key() as Uint8Array)).toBe(crypto.toBase64(key));
      expect(await again.unseal(await vault.seal("kept"))).toBe("kept");
    }
  }, 30_000);

  test("refuses what does not open it, and stays locked", async () => {
    const { session, admission } = setup();
    await signIn(session);
    const account = (await admit(admission))!;
    const { recoveryWords } = await setUpVault(admission, account);
    const words = recoveryWords.split(" ");
    const other = crypto.generateRecoveryKey().words.join(" ");
    const vault = await reopened(admission, account);
    const cases: [string, Promise<void>, string][] = [
      ["wrong passphrase", vault.unlock("wrong horse"), "vault_passphrase_invalid"],
      ["empty passphrase", vault.unlock(""), "vault_passphrase_required"],
      ["another vault's words", vault.unlockWithRecovery(other), "vault_recovery_words_invalid"],
      ["eleven words", vault.unlockWithRecovery(words.slice(0, 11).join(" ")), "vault_recovery_words_invalid"],
      ["a key of another vault", vault.unlockWithKey(crypto.generateVaultKey()), "vault_key_invalid"],
      ["a short key", vault.unlockWithKey(new Uint8Array(31)), "vault_key_invalid"],
    ];
    for (const [name, p, code] of cases) expect([name, await codeOf(p)]).toEqual([name, code]);
    await vault.unlockWithRecovery(words.slice(0, 11).join(" ")).catch((e) => expect(e.message).toBe("expected 12 words, got 11"));
    expect(vault.isUnlocked()).toBe(false);
  }, 30_000);

  test("a second set-up of the same account is refused and leaves the first vault", async () => {
    const { session, admission } = setup();
    await signIn(session);
    const account = (await admit(admission))!;
    const first = await admission.createVault(account);
    const second = await admission.createVault(account);
    expect(await first.state()).toBe("setup_required");
    expect(await second.state()).toBe("setup_required");
    await first.setup({ passphrase: "first one" });
    expect(await codeOf(second.setup({ passphrase: "second one" }))).toBe("vault_exists");
    await (await reopened(admission, account)).unlock("first one");
  }, 30_000);

  test("a new passphrase and new recovery words replace the record with a proof; the old ones stop working", async () => {
    const { session, admission } = setup();
    await signIn(session);
    const account = (await admit(admission))!;
    const { vault, recoveryWords } = await setUpVault(admission, account, "first passphrase");
    await vault.changePassphrase("second passphrase");
    const fresh = (await vault.regenerateRecoveryWords()) as { recoveryWords: string };
    expect(fresh.recoveryWords).not.toBe(recoveryWords);

    const again = await reopened(admission, account);
    expect(await codeOf(again.unlock("first passphrase"))).toBe("vault_passphrase_invalid");
    expect(await codeOf(again.unlockWithRecovery(recoveryWords))).toBe("vault_recovery_words_invalid");
    await again.unlock("second passphrase");
    const third = await reopened(admission, account);
    await third.unlockWithRecovery(fresh.recoveryWords);
    expect((await double.d.control("GET", "violations")).violations).toEqual([]);
  }, 60_000);

  test("the service refuses a record replaced without the vault's proof", async () => {
    const { session, admission } = setup();
    await signIn(session);
    const account = (await admit(admission))!;
    await setUpVault(admission, account);
    const stored = JSON.parse(double.page.getItem(vaultWrappedKeysKey(account.accountId))!);
    const token = await session.getAccessTokenForRequest();
    const put = async (headers: Record<string, string>) => (await fetch(`${double.d.url}/api/v1/sync/keys`, {
      method: "PUT", headers: { "content-type": "application/json", "x-ferngrove-csrf": "1", authorization: `Bearer ${token}`, ...headers },
      body: JSON.stringify({ ...stored, wrappedVaultKey: stored.wrappedVaultKeyRecovery }),
    }).then((r) => r.json())).code;
    expect(await put({})).toBe("vault_exists");
    const { challenge } = await (await fetch(`${double.d.url}/api/v1/sync/vault-challenge`, {
      method: "POST", headers: { "content-type": "application/json", "x-ferngrove-csrf": "1", authorization: `Bearer ${token}` }, body: "{}",
    })).json();
    const forged = crypto.signVaultProof("anything", crypto.deriveVaultProofKeypair(crypto.generateVaultKey(), account.accountId).secretKey);
    expect(await put({ "x-vault-challenge": challenge, "x-vault-proof": forged })).toBe("vault_proof_invalid");
  }, 30_000);

  test("unlocks from the kept record while the service is out of reach", async () => {
    const { session, admission } = setup();
    await signIn(session);
    const account = (await admit(admission))!;
    await setUpVault(admission, account);
    await double.d.control("POST", "faults", { method: "GET", path: "/api/v1/sync/keys", drop: "before" });
    const vault = await reopened(admission, account);
    await vault.unlock("correct horse battery");
    expect(vault.isUnlocked()).toBe(true);
  }, 30_000);
});

describe("sign-out", () => {
  // The areas' code (and so what they keep) is fetched after the page's
  // start: the purge waits for it, and a fetch that fails ends nothing.
  test("purges the keys of areas whose code loads later, and keeps the session when it cannot learn them", async () => {
    const areas = { names: ["area:kept"], purge: [{ step: "accountScopedReview" as const, local: ["area:kept"] }] };
    let fetchFails = true;
    const { session, secrets, admission } = setup({
      areaStorage: async () => { if (fetchFails) throw new Error("Failed to fetch dynamically imported module"); return [areas]; },
    });
    await signIn(session);
    await admit(admission);
    double.page.setItem("area:kept", "1");
    expect(await codeOf(admission.clearSession())).toBe("Error: Failed to fetch dynamically imported module");
    expect(secrets.m.has(AUTH_SESSION_SECRET_NAME)).toBe(true);
    expect(double.page.getItem("area:kept")).toBe("1");
    fetchFails = false;
    await admission.clearSession();
    expect(secrets.m.has(AUTH_SESSION_SECRET_NAME)).toBe(false);
    expect(double.page.getItem("area:kept")).toBeNull();
  }, 30_000);

  test("ends the session on the service and on this device, and forgets the vault's kept record", async () => {
    const { session, secrets, admission, erased } = setup();
    await signIn(session);
    const account = (await admit(admission))!;
    await setUpVault(admission, account);
    const generation = double.page.getItem(admittedGenerationKey(account.accountId))!;
    await admission.signOutOnServer(account);
    await admission.clearSession();
    await admission.forgetOfflineCopies(account);
    expect(secrets.m.has(AUTH_SESSION_SECRET_NAME)).toBe(false);
    expect(double.page.getItem(vaultWrappedKeysKey(account.accountId))).toBeNull();
    expect(double.page.getItem(admittedGenerationKey(account.accountId))).toBeNull();
    expect(erased).toEqual([{ accountId: account.accountId, generation }]);
    expect((await double.d.control("GET", "requests?path=/api/v1/auth/logout")).requests.map((r: { status: number }) => r.status)).toEqual([200]);
  }, 30_000);

  test("never forgets a copy that holds changes the service does not have", async () => {
    const { session, admission, erased } = setup({ unpushed: true });
    await signIn(session);
    const account = (await admit(admission))!;
    await admission.forgetOfflineCopies(account);
    expect(erased).toEqual([]);
  });
});

describe("device removal at the device limit", () => {
  test("an account with a vault removes a device only with its passphrase or words", async () => {
    const { session, admission } = setup();
    const email = await signIn(session);
    const account = (await admit(admission))!;
    const { recoveryWords } = await setUpVault(admission, account);
    await double.d.control("POST", "accounts", { email, deviceLimit: 1 });

    const other = new SignInSession({ mode: "token", device: () => testDevice(2, "native"), store: new MemorySecrets(), local: new MemoryStorage() });
    const attempts: string[] = [];
    other.setDeviceLimitResolver(async (a) => {
      const [mine] = (await a.listDevices()).map((x) => x.deviceId);
      for (const secret of [null, { passphrase: "not it" }, { words: crypto.generateRecoveryKey().words.join(" ") }]) {
        attempts.push(await codeOf(removeDevicesWithVault(a, [mine], secret, crypto)));
      }
      await removeDevicesWithVault(a, [mine], { words: recoveryWords }, crypto);
    });
    const code = (await double.d.control("GET", "outbox")).messages.length;
    await fetch(`${double.d.url}/api/v2/auth/magic-link`, {
      method: "POST", headers: { "content-type": "application/json", "x-ferngrove-csrf": "1" }, body: JSON.stringify({ email, platform: "desktop" }),
    });
    const { messages } = await double.d.control("GET", "outbox");
    expect(messages.length).toBe(code + 1);
    await other.verifyMagicLink(messages.at(-1).code);
    expect(attempts).toEqual(["vault_proof_required", "vault_passphrase_invalid", "vault_recovery_words_invalid"]);
    expect(other.getIdentity()?.accountId).toBe(account.accountId);
    expect((await double.d.control("GET", `accounts?email=${encodeURIComponent(email)}`)).devices.map((x: { deviceId: string }) => x.deviceId))
      .toEqual([other.getIdentity()!.deviceId]);
  }, 30_000);
});
