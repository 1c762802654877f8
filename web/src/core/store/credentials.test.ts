import { describe, expect, it } from "vitest";
import { keychainCredentials } from "./credentials";
import type { KeychainAdapter } from "./keychain";
import { IDBFactory } from "fake-indexeddb";
import { indexedDbDatabases } from "./indexeddb";
import { projectRecords } from "./projects";
import { recordStoreOver } from "./records";

// The engine's body as a JSON map of name to value "sealed" with the key's
// first byte, enough to show that the store hands the key and the body on.
const keychain = {
  read: (body: string | null, name: string, key: Uint8Array) => {
    const v = body ? (JSON.parse(body) as Record<string, string>)[name] : undefined;
    return v === undefined ? null : v.slice(String(key[0]).length + 1);
  },
  readPrefix: (body: string | null, prefix: string, key: Uint8Array) => Object.fromEntries(
    Object.entries(body ? (JSON.parse(body) as Record<string, string>) : {}).filter(([k]) => k.startsWith(prefix))
      .map(([k, v]) => [k, v.slice(String(key[0]).length + 1)])),
  write: (body: string | null, name: string, value: string, _m: unknown, key: Uint8Array) =>
    JSON.stringify({ ...(body ? JSON.parse(body) : {}), [name]: `${key[0]}:${value}` }),
  remove: (body: string | null, name: string) => {
    const o = body ? (JSON.parse(body) as Record<string, string>) : {};
    if (!(name in o)) return null;
    delete o[name];
    return JSON.stringify(o);
  },
  fileCatalog: (existing: Record<string, unknown> | null, bodyRef: unknown) => ({ ...(existing ?? { id: "account-keychain" }), bodyRef }),
} as unknown as KeychainAdapter;

// Every open is a new handle on the same IndexedDB database.
function databases() {
  const factory = new IDBFactory();
  const dbs = indexedDbDatabases({ factory: () => factory });
  return async () => recordStoreOver((await dbs.open("acct", "gen")).adapter);
}

describe("the credential store over the account keychain", () => {
  it("writes, reads by prefix, removes, and keeps it in the store across opens", async () => {
    const openStore = databases();
    const key = () => new Uint8Array([7]);
    let n = 0;
    const seen: string[] = [];
    const open = async () => {
      const store = await openStore();
      // What reaches the store, to show no secret is written in the clear.
      const watched = { transaction: <T,>(work: Parameters<typeof store.transaction<T>>[0]) => store.transaction((tx) => work({
        ...tx,
        put: async (c, r) => { seen.push(JSON.stringify(r)); await tx.put(c, r); },
        writePayload: async (ref, content) => { seen.push(content); await tx.writePayload(ref, content); },
      })) };
      return keychainCredentials({ keychain, store: watched, newId: () => `p${n++}`, now: () => "T" }, key);
    };
    const a = await open();
    await a.set("mail:me@x", "pw", { kind: "secret", label: "Mail app password (me@x)", service: "mail" });
    await a.set("mail:account", "{}", { kind: "config", label: "Mail account", service: "mail" });
    const b = await open();
    expect(await b.get("mail:me@x")).toBe("pw");
    expect(Object.keys(await b.readPrefix("mail:"))).toEqual(["mail:me@x", "mail:account"]);
    await b.remove("mail:me@x");
    expect(await (await open()).get("mail:me@x")).toBeNull();
    expect(seen.length).toBeGreaterThan(0);
    expect(seen.join("")).not.toContain('"pw"');
  });

  it("keeps every name that windows write at once", async () => {
    const openStore = databases();
    const key = () => new Uint8Array([7]);
    let n = 0;
    const open = async () => keychainCredentials({ keychain, store: await openStore(), newId: () => `p${n++}`, now: () => "T" }, key);
    const [a, b] = [await open(), await open()];
    await a.set("seed", "0", { kind: "config", label: "seed", service: "test" });
    await Promise.all(Array.from({ length: 6 }, (_, i) => (i % 2 ? a : b).set(`w${i}`, String(i), { kind: "config", label: `w${i}`, service: "test" })));
    expect(await (await open()).readPrefix("w")).toEqual({ w0: "0", w1: "1", w2: "2", w3: "3", w4: "4", w5: "5" });
  });

  it("a failed transaction leaves the store as it was", async () => {
    const store = await databases()();
    const records = projectRecords(store, () => "T");
    await records.createFromManifest({ project_id: "prj_1", name: "A", created_at: "C" });
    await expect(records.createFromManifest({ project_id: "prj_1", name: "B", created_at: "C" })).rejects.toThrow("v2_project_identity_exists");
    await expect(store.transaction(async (tx) => { await tx.put("files", { id: "prj_2", format: "project", name: "x" }); throw new Error("stop"); })).rejects.toThrow("stop");
    expect((await records.list()).map((r) => [r.id, r.name])).toEqual([["prj_1", "A"]]);
  });
});
