import { describe, expect, it } from "vitest";
import { keychainCredentials } from "./credentials";
import type { KeychainAdapter } from "./keychain";
import { storageRecordStore } from "../app/localGeneration";
import { projectRecords } from "./projects";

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

function memoryStorage() {
  const m = new Map<string, string>();
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), removeItem: (k: string) => void m.delete(k), key: () => null, length: 0, m };
}

describe("the credential store over the account keychain", () => {
  it("writes, reads by prefix, removes, and keeps it in the store across opens", async () => {
    const storage = memoryStorage();
    let n = 0;
    const open = () => {
      const store = storageRecordStore(storage);
      return keychainCredentials({ keychain, store, newId: () => `p${n++}`, now: () => "T" }, () => store.key());
    };
    const a = open();
    await a.set("mail:me@x", "pw", { kind: "secret", label: "Mail app password (me@x)", service: "mail" });
    await a.set("mail:account", "{}", { kind: "config", label: "Mail account", service: "mail" });
    const b = open();
    expect(await b.get("mail:me@x")).toBe("pw");
    expect(Object.keys(await b.readPrefix("mail:"))).toEqual(["mail:me@x", "mail:account"]);
    await b.remove("mail:me@x");
    expect(await open().get("mail:me@x")).toBeNull();
    expect([...storage.m.values()].join("")).not.toContain('"pw"');
  });

  it("a failed transaction leaves the store as it was", async () => {
    const storage = memoryStorage();
    const store = storageRecordStore(storage);
    const records = projectRecords(store, () => "T");
    await records.createFromManifest({ project_id: "prj_1", name: "A", created_at: "C" });
    await expect(records.createFromManifest({ project_id: "prj_1", name: "B", created_at: "C" })).rejects.toThrow("v2_project_identity_exists");
    await expect(store.transaction(async (tx) => { await tx.put("projects", { id: "prj_2", name: "x" }); throw new Error("stop"); })).rejects.toThrow("stop");
    expect((await records.list()).map((r) => [r.id, r.name])).toEqual([["prj_1", "A"]]);
  });
});
