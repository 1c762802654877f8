import { afterEach, describe, expect, it, vi } from "vitest";
import { WorkspaceLifecycle } from "./lifecycle";
import type { AdmittedAccount, LifecycleRequest, VaultState, WorkspaceAdmission, WorkspaceState, WorkspaceVault } from "../generation/contract";
import { WORKSPACE_ALERT_FALLBACK, WorkspaceError, workspaceAlertText } from "../model/errors";
import type { WorkspaceRuntime } from "../workspace/context";
import { runHaltAction, workspaceHalt } from "../model/halts";

const ACCOUNT: AdmittedAccount = { accountId: "acc1", deviceId: "dev1" };

function deferred<T = void>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

interface FakeOptions {
  kept?: number;
  openError?: unknown;
  account?: AdmittedAccount | null;
  readmitAs?: AdmittedAccount | null;
  vault?: VaultState;
  pending?: LifecycleRequest | null | Error;
  admitError?: unknown;
  waitForServer?: boolean;
  unlock?: () => Promise<void>;
  storedWords?: string | null;
  noCredentials?: boolean;
  storeAccount?: string;
  putSecretFails?: boolean;
  generationCloseFails?: boolean;
  clearSessionError?: unknown;
  pushFails?: boolean;
  serverSignOut?: () => Promise<void>;
  erase?: "ok" | "fails" | "absent";
  address?: string;
}

function harness(o: FakeOptions = {}) {
  const calls: string[] = [];
  const states: WorkspaceState[] = [];
  const secrets = new Map<string, { value: string; label: string; service: string }>();
  if (o.storedWords) secrets.set("vault:recovery-words", { value: o.storedWords, label: "", service: "" });
  let sessionEnded: ((id: AdmittedAccount, info: { status?: number }) => void) | undefined;
  let unlocked = (o.vault ?? "ready") === "ready";
  let admits = 0;
  const runtime = { accountId: ACCOUNT.accountId, deviceId: ACCOUNT.deviceId } as WorkspaceRuntime;
  const vault: WorkspaceVault = {
    state: async () => o.vault ?? "ready",
    isUnlocked: () => unlocked,
    setup: async () => { calls.push("vault.setup"); unlocked = true; return { recoveryWords: "alpha beta gamma" }; },
    unlock: async (p) => { calls.push("vault.unlock:" + p); await o.unlock?.(); unlocked = true; },
    unlockWithRecovery: async () => { calls.push("vault.recovery"); unlocked = true; },
    unlockWithKey: async () => { calls.push("vault.key"); unlocked = true; },
    changePassphrase: async (v) => { calls.push("vault.passphrase:" + v); return true; },
    regenerateRecoveryWords: async () => "new words",
    key: () => "K",
    seal: async (t) => ({ sealed: t.split("").reverse().join("") }),
    unseal: async (s) => (s as { sealed: string }).sealed.split("").reverse().join(""),
    lock: async () => { calls.push("vault.lock"); unlocked = false; },
    close: async () => { calls.push("vault.close"); unlocked = false; },
  };
  const admission: WorkspaceAdmission = {
    admit: async ({ onWaiting }) => {
      calls.push("admit");
      if (o.waitForServer) onWaiting(true);
      if (o.admitError !== undefined) throw o.admitError;
      return admits++ === 0 ? (o.account === undefined ? ACCOUNT : o.account) : (o.readmitAs === undefined ? ACCOUNT : o.readmitAs);
    },
    createVault: async () => { calls.push("createVault"); unlocked = (o.vault ?? "ready") === "ready"; return vault; },
    pendingLifecycleRequest: async () => {
      if (o.pending instanceof Error) throw o.pending;
      return o.pending ?? null;
    },
    openGeneration: async (a) => {
      calls.push("openGeneration");
      if (o.openError !== undefined) throw o.openError;
      return {
        runtime,
        store: {
          accountId: o.storeAccount ?? a.accountId, deviceId: a.deviceId, generation: "g1",
          credentials: o.noCredentials ? undefined : {
            get: async (n) => secrets.get(n)?.value ?? null,
            putSecret: async (n, value, meta) => { if (o.putSecretFails) throw new Error("keychain refused"); secrets.set(n, { value, ...meta }); },
          },
        },
        close: async () => { calls.push("generation.close"); if (o.generationCloseFails) throw new Error("busy"); },
      };
    },
    removePushSubscription: async () => { calls.push("push.remove"); if (o.pushFails) throw new Error("push"); },
    signOutOnServer: async () => { calls.push("server.signOut"); await o.serverSignOut?.(); },
    clearSession: async () => { calls.push("session.clear"); if (o.clearSessionError !== undefined) throw o.clearSessionError; },
    forgetOfflineCopies: async () => { calls.push("offline.forget"); return o.kept ?? 0; },
    eraseLocalData: o.erase === "absent" || o.erase === undefined ? undefined : async () => {
      calls.push("erase");
      if (o.erase === "fails") throw new Error("disk");
    },
    onSessionEnded: (l) => { sessionEnded = l; return () => { sessionEnded = undefined; }; },
  };
  let address = o.address ?? "/tasks?list=1";
  const replaced: string[] = [];
  const c = new WorkspaceLifecycle(admission, {
    currentAddress: () => address,
    replaceAddress: (p) => { replaced.push(p); address = p; },
    setTimeout: (cb, ms) => setTimeout(cb, ms),
    warn: () => {},
  });
  c.subscribe((s) => states.push(s));
  const kinds = () => states.map((s) => s.kind);
  return { c, calls, states, kinds, secrets, replaced, endSession: (id: AdmittedAccount, status?: number) => sessionEnded?.(id, { status }), runtime };
}

afterEach(() => { vi.useRealTimers(); });

describe("workspace lifecycle: start", () => {
  it.each<[string, FakeOptions, Partial<WorkspaceState> & { kind: string }]>([
    ["no account", { account: null }, { kind: "signed-out" }],
    ["vault ready opens the generation", {}, { kind: "generation", account: ACCOUNT }],
    ["locked vault", { vault: "unlock_required" }, { kind: "vault", vault: "unlock_required" }],
    ["new vault", { vault: "setup_required" }, { kind: "vault", vault: "setup_required" }],
    ["pending deletion request", { vault: "unlock_required", pending: { id: "r1" } }, { kind: "lifecycle-pending", request: { id: "r1" }, vault: "unlock_required" }],
    ["a failed request fetch counts as none", { vault: "unlock_required", pending: new Error("offline") }, { kind: "vault", vault: "unlock_required" }],
    ["admission failure with a message", { admitError: new Error("server said no") }, { kind: "blocked", code: "server said no" }],
    ["admission failure without one", { admitError: {} }, { kind: "blocked", code: "workspace_admission_failed" }],
    ["a database the native side will not open", { openError: new Error("scaffold: database 'fgv2.1.a.1.g'\n  is owned by another runtime") },
      { kind: "blocked", code: "generation_transition_failed", detail: "Error: scaffold: database 'fgv2.1.a.1.g' is owned by another runtime" }],
    ["a coded failure opening the generation keeps its code", { openError: new WorkspaceError("v2_local_identity_mismatch") },
      { kind: "blocked", code: "v2_local_identity_mismatch" }],
  ])("%s", async (_n, opts, expected) => {
    const h = harness(opts);
    await h.c.start().catch(() => undefined);
    expect(h.c.state()).toMatchObject(expected);
    expect(h.kinds().slice(0, 2)).toEqual(["closing", "checking"]);
  });

  it("reports waiting for the server while admission waits", async () => {
    const h = harness({ waitForServer: true });
    await h.c.start();
    expect(h.states).toContainEqual({ kind: "checking", waitingForServer: true });
    expect(h.c.accountId()).toBe("acc1");
    expect(h.c.state()).toMatchObject({ kind: "generation", runtime: h.runtime });
  });

  it("a second start closes the open generation and vault first", async () => {
    const h = harness();
    await h.c.start();
    h.calls.length = 0;
    await h.c.start();
    expect(h.calls.slice(0, 3)).toEqual(["generation.close", "vault.close", "admit"]);
  });
});

describe("workspace lifecycle: operations refused in the wrong state", () => {
  it.each<[string, FakeOptions, (c: WorkspaceLifecycle) => Promise<unknown>, string]>([
    ["setup outside setup_required", { vault: "unlock_required" }, (c) => c.setup({}), "workspace_setup_not_available"],
    ["completeSetup before setup", { vault: "setup_required" }, (c) => c.completeSetup(), "workspace_setup_not_ready"],
    ["unlock of an open workspace", {}, (c) => c.unlock("pw"), "workspace_unlock_not_available"],
    ["unlock of a new vault", { vault: "setup_required" }, (c) => c.unlock("pw"), "workspace_unlock_not_available"],
    ["readmit without a generation", { vault: "unlock_required" }, (c) => c.readmit(), "workspace_not_open"],
    ["passphrase change of a locked vault", { vault: "unlock_required" }, (c) => c.changePassphrase("x"), "workspace_vault_locked"],
    ["erase without the erase service", {}, (c) => c.eraseLocalData({}), "workspace_local_erase_not_available"],
    ["erase before admission", { account: null, erase: "ok" }, (c) => c.eraseLocalData({}), "workspace_not_admitted"],
  ])("%s", async (_n, opts, op, code) => {
    const h = harness(opts);
    await h.c.start();
    const before = h.c.state();
    await expect(op(h.c)).rejects.toMatchObject({ code });
    expect(h.c.state()).toBe(before);
  });
});

describe("workspace lifecycle: vault", () => {
  it("setup keeps the words sealed; the first opening stores them as the recovery secret", async () => {
    const h = harness({ vault: "setup_required" });
    await h.c.start();
    const result = await h.c.setup({ passphrase: "pw" });
    expect(result.recoveryWords).toBe("alpha beta gamma");
    expect(h.c.state()).toEqual({ kind: "vault", vault: "ready" });
    await h.c.completeSetup();
    expect(h.c.state().kind).toBe("generation");
    expect(h.secrets.get("vault:recovery-words")).toEqual({ value: "alpha beta gamma", label: "Vault Recovery Key", service: "vault" });
  });

  it.each<[string, FakeOptions, string]>([
    ["a different stored value", { storedWords: "other words" }, "workspace_recovery_backup_changed"],
    ["no credential store", { noCredentials: true }, "workspace_recovery_backup_unavailable"],
    ["a store of another account", { storeAccount: "acc2" }, "workspace_recovery_backup_unavailable"],
    ["the secret cannot be written", { putSecretFails: true }, "workspace_recovery_backup_failed"],
  ])("recovery backup refused: %s", async (_n, opts, code) => {
    const h = harness({ vault: "setup_required", ...opts });
    await h.c.start();
    await h.c.setup({});
    await expect(h.c.completeSetup()).rejects.toMatchObject({ code });
    expect(h.c.state()).toEqual({ kind: "blocked", code });
    expect(h.calls).toContain("generation.close");
  });

  it("the same stored words pass", async () => {
    const h = harness({ vault: "setup_required", storedWords: "alpha beta gamma" });
    await h.c.start();
    await h.c.setup({});
    await h.c.completeSetup();
    expect(h.c.state().kind).toBe("generation");
  });

  it.each<[string, (c: WorkspaceLifecycle) => Promise<void>, string]>([
    ["passphrase", (c) => c.unlock("pw"), "vault.unlock:pw"],
    ["recovery words", (c) => c.unlockWithRecovery("w"), "vault.recovery"],
    ["key", (c) => c.unlockWithKey("k"), "vault.key"],
  ])("unlock with %s opens the generation, also from a pending deletion", async (_n, op, call) => {
    for (const pending of [null, { id: "r" }]) {
      const h = harness({ vault: "unlock_required", pending });
      await h.c.start();
      await op(h.c);
      expect(h.calls).toContain(call);
      expect(h.c.state().kind).toBe("generation");
    }
  });

  it("lock closes the generation, keeps the vault and asks for unlock", async () => {
    const h = harness();
    await h.c.start();
    h.calls.length = 0;
    await h.c.lock();
    expect(h.calls).toEqual(["generation.close", "vault.lock"]);
    expect(h.c.state()).toEqual({ kind: "vault", vault: "unlock_required" });
    await expect(h.c.vaultKey()).rejects.toMatchObject({ code: "workspace_vault_locked" });
  });

  it("refreshLifecycle moves between vault and lifecycle-pending", async () => {
    const opts: FakeOptions = { vault: "unlock_required", pending: null };
    const h = harness(opts);
    await h.c.start();
    opts.pending = { id: "r9" };
    await h.c.refreshLifecycle();
    expect(h.c.state()).toEqual({ kind: "lifecycle-pending", request: { id: "r9" }, vault: "unlock_required" });
    expect(h.c.lifecyclePending()).toEqual({ id: "r9" });
    opts.pending = new Error("offline");
    await h.c.refreshLifecycle();
    expect(h.c.state().kind).toBe("lifecycle-pending");
    opts.pending = null;
    await h.c.refreshLifecycle();
    expect(h.c.state()).toEqual({ kind: "vault", vault: "unlock_required" });
  });
});

describe("workspace lifecycle: leaving", () => {
  it("sign-out closes everything, clears the session in order and returns the address to /", async () => {
    const h = harness({ pushFails: true });
    await h.c.start();
    h.calls.length = 0;
    await h.c.signOut();
    expect(h.calls).toEqual(["generation.close", "vault.close", "push.remove", "server.signOut", "session.clear", "offline.forget"]);
    expect(h.c.state()).toEqual({ kind: "signed-out" });
    expect(h.replaced).toEqual(["/"]);
    expect(h.c.accountId()).toBeNull();
  });

  it("a server sign-out that never answers is given up after 15 s", async () => {
    vi.useFakeTimers();
    const h = harness({ serverSignOut: () => new Promise(() => {}) });
    await h.c.start();
    const done = h.c.signOut();
    await vi.advanceTimersByTimeAsync(14_999);
    expect(h.calls).not.toContain("session.clear");
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(h.c.state().kind).toBe("signed-out");
  });

  it.each<[unknown, string]>([
    [new Error("storage locked"), "storage locked"],
    [{}, "workspace_signout_failed"],
  ])("a failed session clear blocks: %j", async (error, code) => {
    const h = harness({ clearSessionError: error });
    await h.c.start();
    await expect(h.c.signOut()).rejects.toBeDefined();
    expect(h.c.state()).toEqual({ kind: "blocked", code });
  });

  it("no address change when already at / or when never admitted", async () => {
    const a = harness({ address: "/" });
    await a.c.start();
    await a.c.signOut();
    const b = harness({ account: null });
    await b.c.start();
    expect([a.replaced, b.replaced]).toEqual([[], []]);
  });

  it("erasing local data signs out; a failed erase blocks and latches", async () => {
    const ok = harness({ erase: "ok" });
    await ok.c.start();
    expect(ok.c.canEraseLocalData()).toBe(true);
    await ok.c.eraseLocalData({});
    expect(ok.calls.slice(-5)).toEqual(["erase", "push.remove", "server.signOut", "session.clear", "offline.forget"]);
    expect(ok.c.state().kind).toBe("signed-out");

    const bad = harness({ erase: "fails" });
    await bad.c.start();
    await expect(bad.c.eraseLocalData({})).rejects.toMatchObject({ code: "workspace_local_erase_failed" });
    expect(bad.c.state()).toEqual({ kind: "blocked", code: "workspace_local_erase_failed" });
    await expect(bad.c.start()).rejects.toMatchObject({ code: "workspace_closed" });
  });

  it("a generation that cannot be closed blocks with workspace_cleanup_failed and latches", async () => {
    const h = harness({ generationCloseFails: true });
    await h.c.start();
    await expect(h.c.lock()).rejects.toMatchObject({ code: "workspace_cleanup_failed" });
    expect(h.c.state()).toEqual({ kind: "blocked", code: "workspace_cleanup_failed" });
    await expect(h.c.start()).rejects.toMatchObject({ code: "workspace_closed" });
  });

  it("close ends in closed and refuses every later call", async () => {
    const h = harness();
    await h.c.start();
    await h.c.close();
    expect(h.kinds().slice(-2)).toEqual(["closing", "closed"]);
    await expect(h.c.start()).rejects.toMatchObject({ code: "workspace_closed" });
    await expect(h.c.lock()).rejects.toMatchObject({ code: "workspace_closed" });
  });

  it.each<[number | undefined, string]>([
    [426, "client_upgrade_required"],
    [401, "session_ended"],
    [403, "session_ended"],
    [500, "session_lost"],
    [undefined, "session_lost"],
  ])("session ended with %s signs out with %s", async (status, reason) => {
    const h = harness();
    await h.c.start();
    h.endSession({ accountId: "acc1", deviceId: "other" }, status);
    await Promise.resolve();
    expect(h.c.state().kind).toBe("generation");
    h.calls.length = 0;
    h.endSession(ACCOUNT, status);
    await vi.waitFor(() => expect(h.c.state().kind).toBe("signed-out"));
    expect(h.c.state()).toEqual({ kind: "signed-out", reason });
    expect(h.calls).toEqual(["generation.close", "vault.close", "offline.forget"]);
  });

  it("signing out with unsent changes says how many stay on this device", async () => {
    for (const [kept, state] of [[2, { kind: "signed-out", kept: 2 }], [0, { kind: "signed-out" }]] as const) {
      const h = harness({ kept });
      await h.c.start();
      await h.c.signOut();
      expect(h.c.state()).toEqual(state);
    }
  });

  it("readmit requires the same account and device", async () => {
    const same = harness();
    await same.c.start();
    await same.c.readmit();
    expect(same.c.state().kind).toBe("generation");
    const moved = harness({ readmitAs: { accountId: "acc1", deviceId: "dev2" } });
    await moved.c.start();
    await expect(moved.c.readmit()).rejects.toBeInstanceOf(WorkspaceError);
    expect(moved.c.state()).toEqual({ kind: "blocked", code: "workspace_session_changed" });
  });
});

describe("workspace lifecycle: one queue, later starts and sign-outs overtake", () => {
  it("an unlock overtaken by a sign-out fails as superseded; the sign-out wins", async () => {
    const gate = deferred();
    const h = harness({ vault: "unlock_required", unlock: () => gate.promise });
    await h.c.start();
    const unlocking = h.c.unlock("pw");
    await vi.waitFor(() => expect(h.calls).toContain("vault.unlock:pw"));
    const out = h.c.signOut();
    expect(h.calls).not.toContain("session.clear");
    gate.resolve();
    await expect(unlocking).rejects.toMatchObject({ code: "workspace_operation_superseded" });
    await out;
    expect(h.calls).not.toContain("openGeneration");
    expect(h.c.state().kind).toBe("signed-out");
  });

  it("operations queued before a start fail as superseded without running", async () => {
    const h = harness({ vault: "setup_required" });
    const first = h.c.start();
    const setup = h.c.setup({});
    const second = h.c.start();
    await expect(first).rejects.toMatchObject({ code: "workspace_operation_superseded" });
    await expect(setup).rejects.toMatchObject({ code: "workspace_operation_superseded" });
    await second;
    expect(h.calls.filter((c) => c === "vault.setup")).toEqual([]);
    expect(h.c.state()).toEqual({ kind: "vault", vault: "setup_required" });
  });
});

describe("workspace alert", () => {
  it.each<[unknown, string | null]>([
    [new WorkspaceError("workspace_operation_superseded"), null],
    [new WorkspaceError("account_generation_unreachable"), null],
    [new WorkspaceError("workspace_not_open"), "workspace_not_open"],
    [new Error("Disk full"), "Disk full"],
    [new Error(""), WORKSPACE_ALERT_FALLBACK],
    [{}, WORKSPACE_ALERT_FALLBACK],
  ])("%s → %s", (e, text) => {
    expect(workspaceAlertText(e)).toBe(text);
  });
});

describe("halt codes", () => {
  it.each([
    ["v2_writer_retired", "Reload", ["reload"]],
    ["v2_device_not_found", "Sign out", ["signOut"]],
    ["v2_generation_required", "Reload", ["reload"]],
  ])("%s offers %s", async (code, label, done) => {
    const halt = workspaceHalt(code)!;
    expect(halt.label).toBe(label);
    const ran: string[] = [];
    await runHaltAction(halt, { reload: () => ran.push("reload"), signOut: async () => { ran.push("signOut"); } });
    expect(ran).toEqual(done);
  });

  it("other codes are not halts", () => {
    expect(workspaceHalt("v2_sync_rate_limited")).toBeUndefined();
    expect(workspaceHalt(null)).toBeUndefined();
  });
});
