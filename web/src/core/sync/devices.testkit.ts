// Test support: devices of one account, each with its own IndexedDB store
// (fake-indexeddb), its own sign-in session and its own sync runtime, against
// the service double of the test file (useServiceDouble).
import { IDBFactory, IDBKeyRange } from "fake-indexeddb";
import type { RunningDouble } from "../../../../tests/service-double/spawn.mjs";
import { installAuthSession } from "../api/client";
import { SignInSession } from "../session/manager";
import { MemorySecrets, MemoryStorage, testDevice } from "../session/testkit";
import type { OwnedDatabase } from "../store/backend";
import { indexedDbDatabases, type Packing } from "../store/indexeddb";
import { signInByCode } from "../workspace/testkit";
import { sessionJson } from "../generation/request";
import type { SharedScopeKeys } from "./exchange/types";
import { fakeClock } from "./testkit";
import { openWorkspaceSync, type WorkspaceSync, type WorkspaceSyncArgs } from "./workspace";

// The devices' stores keep every transaction's writes as packs of two
// records (single writes outside one stay rows), so the interleavings run
// over rows and packs mixed.
const PACKING: Packing = { from: 1, size: 2 };

export interface Device {
  name: string;
  idb: IDBFactory;
  session: SignInSession;
  writerId: string;
  db: OwnedDatabase;
  sync: WorkspaceSync;
  offline: number;
  generation: string;
}

export interface Devices {
  devices: Device[];
  generation: string;
  key: Uint8Array;
  email: string;
  // Opens a device's store and runtime (again, after a reload) in a
  // generation; more replaces arguments of that one opening (its clock, its
  // page's signals).
  open(device: Device, generation?: string, more?: Partial<WorkspaceSyncArgs>): Promise<void>;
}

let emails = 0;

// Sealing as the engine's single-piece form measures it (40 bytes more than
// the plain text); the engine's own cipher is tested with the engine.
export const testCodec = async () => ({
  seal: (_k: unknown, _r: unknown, plain: Uint8Array) => { const out = new Uint8Array(plain.length + 40); out.set(plain, 40); return out; },
  open: (_k: unknown, _r: unknown, sealed: Uint8Array) => sealed.slice(40),
});

// A note with its body, written on the device in one transaction as the
// files service writes them; answers the body's reference.
export async function writeNote(d: Device, id: string, title: string, body: string, bodyId: string) {
  const bodyRef = { id: bodyId, byteLength: new TextEncoder().encode(body).length, mediaType: "text/markdown" };
  installAuthSession(d.session);
  await d.sync.journal.adapter.tx(async (ops) => {
    await ops.put("_payloads", { ...bodyRef, content: body });
    await ops.put("files", { id, title, bodyRef });
  });
  return bodyRef;
}

export const overrides = { read: () => undefined, write: () => undefined, remove: () => undefined };

export async function devicesOf(d: RunningDouble, count: number, enabled: string[], extra: Partial<WorkspaceSyncArgs> = {}): Promise<Devices> {
  const email = `conv${++emails}-${Date.now()}@x.test`;
  const key = crypto.getRandomValues(new Uint8Array(32));
  const devices: Device[] = [];
  let generation = "";
  const open = async (device: Device, at = device.generation, more: Partial<WorkspaceSyncArgs> = {}) => {
    installAuthSession(device.session);
    const who = device.session.getIdentity();
    if (!who) throw new Error("not signed in");
    device.generation = at;
    device.db = await indexedDbDatabases({ factory: () => device.idb, keyRange: IDBKeyRange, packing: PACKING }).open(who.accountId, at);
    device.sync = openWorkspaceSync({
      adapter: device.db.adapter,
      identity: { accountId: who.accountId, deviceId: who.deviceId, generation: at, writerId: device.writerId },
      session: device.session, vaultKey: () => key, vaultUnlocked: () => true, platform: "browser", overrides,
      clock: fakeClock(), enabled, payloadCodec: testCodec, ...extra, ...more,
    });
  };
  for (let i = 0; i < count; i++) {
    const session = new SignInSession({ mode: "token", device: () => testDevice(200 + i, "native"), store: new MemorySecrets(), local: new MemoryStorage() });
    installAuthSession(session);
    await signInByCode(d, session, email);
    generation ||= String((await sessionJson("/api/v1/account")).generation);
    const device = { name: "ABC"[i], idb: new IDBFactory(), session, writerId: `writer-${i}-${crypto.randomUUID()}`, offline: 0, generation } as Device;
    await open(device);
    devices.push(device);
  }
  return { devices, generation, key, email, open };
}

// Devices of different accounts, members of one shared scope: each keeps
// the scope's records in a store of its own and syncs them under the
// scope's path with the scope's key.
export async function scopeDevicesOf(d: RunningDouble, count: number, enabled: string[], scopeId = `gs_${crypto.randomUUID().slice(0, 8)}`): Promise<Devices & { scopeId: string; emails: string[]; sharedScope: SharedScopeKeys }> {
  const run = ++emails;
  const emailsOf = Array.from({ length: count }, (_, i) => `member${run}-${i}-${Date.now()}@x.test`);
  const sessions: SignInSession[] = [];
  for (let i = 0; i < count; i++) {
    const session = new SignInSession({ mode: "token", device: () => testDevice(300 + i, "native"), store: new MemorySecrets(), local: new MemoryStorage() });
    installAuthSession(session);
    await signInByCode(d, session, emailsOf[i]);
    sessions.push(session);
  }
  const keyId = 2;
  const { generation } = await d.control("POST", "sync/scope", { scopeId, members: emailsOf, keyId });
  const key = crypto.getRandomValues(new Uint8Array(32));
  const sharedScope = { scopeId, generation, current: { keyId, key }, keysById: new Map([[keyId, key]]) };
  const open = async (device: Device) => {
    installAuthSession(device.session);
    const who = device.session.getIdentity();
    if (!who) throw new Error("not signed in");
    device.db = await indexedDbDatabases({ factory: () => device.idb, keyRange: IDBKeyRange, packing: PACKING }).open(scopeId, generation);
    device.sync = openWorkspaceSync({
      adapter: device.db.adapter,
      identity: { accountId: scopeId, deviceId: who.deviceId, generation, writerId: device.writerId },
      sharedScope, memberAccountId: who.accountId,
      session: device.session, vaultKey: () => key, vaultUnlocked: () => true, platform: "browser", overrides, clock: fakeClock(), enabled,
    });
  };
  const devices: Device[] = [];
  for (let i = 0; i < count; i++) {
    const device = { name: "ABC"[i], idb: new IDBFactory(), session: sessions[i], writerId: `scope-writer-${i}-${crypto.randomUUID()}`, offline: 0, generation } as Device;
    await open(device);
    devices.push(device);
  }
  return { devices, generation, key, email: emailsOf[0], emails: emailsOf, scopeId, sharedScope, open };
}

export async function closeDevices(devices: Device[]): Promise<void> {
  for (const d of devices) { d.sync.close(); await d.db.close(); }
}
