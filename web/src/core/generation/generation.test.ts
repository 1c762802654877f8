// The lifecycle controller over the real admission, the service double,
// the crypto engine and the browser's local databases (fake-indexeddb):
// a first set-up that keeps the recovery words sealed in the local store,
// a later page that unlocks the same generation, the identity record that
// binds a store to its account, and a sign-out that keeps a copy holding
// changes.
import { IDBFactory } from "fake-indexeddb";
import { beforeEach, describe, expect, test } from "vitest";
import { installAuthSession } from "../api/client";
import crypto from "../engines/crypto";
import { RECOVERY_WORDS_CREDENTIAL, WorkspaceLifecycle } from "../app/lifecycle";
import type { WorkspaceState } from "./contract";
import type { WorkspaceRuntime } from "../workspace/context";
import { SignInSession } from "../session/manager";
import { MemorySecrets, MemoryStorage, testDevice } from "../session/testkit";
import type { RecordAdapter } from "../store/backend";
import { IDENTITY_RECORD_ID, SYSTEM_COLLECTION } from "../store/declarations";
import { indexedDbDatabases } from "../store/indexeddb";
import type { SyncStatus } from "../sync/runtime";
import { createWorkspaceAdmission } from "./admission";
import { signInByCode, useServiceDouble } from "../workspace/testkit";
import { localCopyUnpushed, openWorkspaceGeneration, readLocalIdentity } from "./generation";

const double = useServiceDouble();
let uninstall: (() => void) | undefined;
beforeEach(() => uninstall?.());

// One page: a session manager, the admission and its controller over a
// device's IndexedDB and secret store, which outlive the page.
function pageOf(device: { idb: IDBFactory; secrets: MemorySecrets }) {
  uninstall?.();
  const session = new SignInSession({ mode: "token", device: () => testDevice(1, "native"), store: device.secrets, local: double.page });
  uninstall = installAuthSession(session);
  const databases = indexedDbDatabases({ factory: () => device.idb });
  const warnings: unknown[][] = [];
  const admission = createWorkspaceAdmission({
    session, crypto, databases, local: double.page, warn: (...a) => warnings.push(a), areaStorage: [],
    openGeneration: openWorkspaceGeneration, unpushedChanges: localCopyUnpushed,
  });
  const controller = new WorkspaceLifecycle(admission, {
    currentAddress: () => "/", replaceAddress: () => undefined, setTimeout: (cb, ms) => setTimeout(cb, ms), warn: (...a) => warnings.push(a),
  });
  return { session, databases, controller, warnings };
}

const newDevice = () => ({ idb: new IDBFactory(), secrets: new MemorySecrets() });
const runtimeOf = (s: WorkspaceState): WorkspaceRuntime => {
  if (s.kind !== "generation") throw new Error(`expected an open generation, got ${JSON.stringify(s)}`);
  return s.runtime;
};

const signIn = (session: SignInSession, email?: string) => signInByCode(double.d, session, email);

describe("workspace generation", () => {
  test("set up, keep the words sealed in the store, reload, unlock, write, lock, and the record stays bound to its account", async () => {
    const device = newDevice();
    const first = pageOf(device);
    await signIn(first.session);
    await first.controller.start();
    expect(first.controller.state()).toEqual({ kind: "vault", vault: "setup_required" });
    const { recoveryWords } = await first.controller.setup({ passphrase: "a long passphrase" });
    await first.controller.completeSetup();
    const runtime = runtimeOf(first.controller.state());
    const storage = runtime.storage as RecordAdapter;
    const credentials = runtime.credentials as { get(n: string): Promise<string | null> };
    expect(await credentials.get(RECOVERY_WORDS_CREDENTIAL)).toBe(recoveryWords);
    const stored = await storage.get(SYSTEM_COLLECTION, `credential:${RECOVERY_WORDS_CREDENTIAL}`);
    // Two words in a row: one word alone can be part of the record's own
    // texts ("over" is in "Vault Recovery Key").
    expect(JSON.stringify(stored)).not.toContain(recoveryWords.split(" ").slice(0, 2).join(" "));
    const identity = await storage.get(SYSTEM_COLLECTION, IDENTITY_RECORD_ID);
    expect(identity).toMatchObject({ accountId: runtime.accountId, lastDeviceId: runtime.deviceId });
    await storage.put("tasks", { id: "t1", title: "kept" });
    // The views' services write into this generation's own store.
    const note = await runtime.services.files.create({ title: "", content: "# Plan [[Other]]" });
    expect(runtime.sync.isUsable("nonsense")).toBe(false);
    await expect(runtime.sync.requestSync({ collections: ["nonsense"] })).rejects.toMatchObject({ code: "v2_runtime_model_not_enabled" });
    // Signed in, the generation syncs with the service: the task is pushed.
    await runtime.sync.requestSync({ collections: ["tasks"] });
    expect(runtime.sync.isUsable("tasks")).toBe(true);
    await first.controller.close();

    const second = pageOf(device);
    await second.controller.start();
    expect(second.controller.state()).toEqual({ kind: "vault", vault: "unlock_required" });
    await second.controller.unlock("a long passphrase");
    const again = runtimeOf(second.controller.state());
    expect(await (again.storage as RecordAdapter).get("tasks", "t1")).toMatchObject({ title: "kept" });
    expect(await (again.storage as RecordAdapter).get(SYSTEM_COLLECTION, IDENTITY_RECORD_ID)).toEqual(identity);
    expect((await again.services.files.open(String(note.id)))?.file.content).toBe("# Plan [[Other]]");

    // New words replace the kept copy, so it never holds words that no
    // longer open the vault.
    const fresh = (await second.controller.regenerateRecoveryWords()) as { recoveryWords: string };
    expect(await (again.credentials as typeof credentials).get(RECOVERY_WORDS_CREDENTIAL)).toBe(fresh.recoveryWords);

    await second.controller.lock();
    expect(second.controller.state()).toEqual({ kind: "vault", vault: "unlock_required" });
    await second.controller.unlockWithRecovery(fresh.recoveryWords);
    expect(second.controller.state().kind).toBe("generation");

    // The same database opened for another account is refused.
    const generation = String(identity!.generation);
    const db = await second.databases.open(again.accountId, generation);
    await expect(readLocalIdentity(db.adapter, { accountId: "acc_other", deviceId: again.deviceId }, generation))
      .rejects.toMatchObject({ code: "v2_local_identity_mismatch" });
    await db.close();
    await second.controller.close();
  }, 60_000);

  test.each([
    ["an empty copy is forgotten", false, false, 0],
    ["a copy holding changes is kept", true, false, 1],
    ["a copy whose changes were pushed is forgotten", true, true, 0],
  ])("sign-out: %s", async (_, write, pushed, left) => {
    const device = newDevice();
    const p = pageOf(device);
    await signIn(p.session);
    await p.controller.start();
    await p.controller.setup({ passphrase: "a long passphrase" });
    await p.controller.completeSetup();
    const runtime = runtimeOf(p.controller.state());
    if (write) await (runtime.storage as RecordAdapter).put("events", { id: "e1", title: "not pushed" });
    if (pushed) await runtime.sync.requestSync({ collections: ["events"] });
    await p.controller.signOut();
    // The one unsent record is counted for the signed-out screen.
    expect(p.controller.state()).toEqual(left ? { kind: "signed-out", kept: 1 } : { kind: "signed-out" });
    expect(device.secrets.m.size).toBe(0);
    expect((await device.idb.databases()).length).toBe(left);
    expect(p.warnings.length).toBe(left);
  }, 60_000);

  test("signed out with changes kept, then in again: a new device id, a new writer, and every change reaches another device", async () => {
    const email = `again-${Date.now()}@x.test`;
    const passphrase = "a long passphrase";
    const device = newDevice();
    const first = pageOf(device);
    await signIn(first.session, email);
    await first.controller.start();
    await first.controller.setup({ passphrase });
    await first.controller.completeSetup();
    const before = runtimeOf(first.controller.state());
    await (before.storage as RecordAdapter).put("tasks", { id: "pushed", title: "pushed before" });
    await before.sync.requestSync({ collections: ["tasks"] });
    await (before.storage as RecordAdapter).put("tasks", { id: "kept", title: "not pushed yet" });
    const old = await (before.storage as RecordAdapter).get(SYSTEM_COLLECTION, IDENTITY_RECORD_ID);
    await first.controller.signOut();
    expect((await device.idb.databases()).length).toBe(1);

    const second = pageOf(device);
    await signIn(second.session, email);
    await second.controller.start();
    await second.controller.unlock(passphrase);
    const after = runtimeOf(second.controller.state());
    expect(after.deviceId).not.toBe(old!.lastDeviceId);
    const identity = await (after.storage as RecordAdapter).get(SYSTEM_COLLECTION, IDENTITY_RECORD_ID);
    expect(identity).toMatchObject({ lastDeviceId: after.deviceId, accountId: old!.accountId, generation: old!.generation });
    expect(identity!.writerId).not.toBe(old!.writerId);
    await after.sync.requestSync({ collections: ["tasks"] });
    const status = after.sync.status() as SyncStatus;
    expect(status.identity.writerId).toBe(identity!.writerId);
    expect(status.initial.state).not.toBe("blocked");
    await (after.storage as RecordAdapter).put("tasks", { id: "later", title: "written after signing in again" });
    await after.sync.requestSync({ collections: ["tasks"], retryBlocked: false });
    await second.controller.close();
    expect(await localCopyUnpushed(second.databases, { accountId: after.accountId, deviceId: after.deviceId }, String(old!.generation))).toBe(0);

    const other = pageOf(newDevice());
    await signIn(other.session, email);
    await other.controller.start();
    await other.controller.unlock(passphrase);
    const seen = runtimeOf(other.controller.state());
    await seen.sync.requestSync({ collections: ["tasks"] });
    const titles = (await (seen.storage as RecordAdapter).query("tasks")).map((t) => [t.id, t.title]).sort();
    expect(titles).toEqual([["kept", "not pushed yet"], ["later", "written after signing in again"], ["pushed", "pushed before"]]);
    await other.controller.close();
  }, 60_000);
});
