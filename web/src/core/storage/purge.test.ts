import { describe, expect, it } from "vitest";
import { MemoryStorage } from "../../platform/memoryStorage";
import { purgeDeviceAccountState } from "./purge";

describe("sign-out purge", () => {
  it("purge keeps onboarding by default and removes scoped keys", () => {
    const keys = ["ferngrove_session_account_id", "fg_orientation_seen", "fg:file-view:account:x", "fg:labs", "a:old"];
    const local = new MemoryStorage(keys);
    const session = new MemoryStorage(["ferngrove_vault_key", "fg_native_auth_delivery"]);
    const areas = [{ names: ["a:old"], purge: [{ step: "oruMessages" as const, local: ["a:old"] }] }];
    purgeDeviceAccountState({ local, session, areas });
    expect([...local.m.keys()]).toEqual(["fg_orientation_seen", "fg:labs"]);
    expect([...session.m.keys()]).toEqual(["fg_native_auth_delivery"]);
    const again = new MemoryStorage(keys);
    purgeDeviceAccountState({ local: again, session, areas, onboarding: true, extraLocalKeys: ["fg:labs"] });
    expect([...again.m.keys()]).toEqual([]);
  });

  it("each area's keys go in their own step, only when that step is on", () => {
    const areas = [
      { names: [], purge: [{ step: "accountScopedReview" as const, local: ["r1"], localPrefixes: ["p:"] }] },
      { names: [], purge: [{ step: "oruMessages" as const, local: ["o1"] }] },
    ];
    const keys = ["p:1", "o1", "r1", "p", "keep"];
    const local = new MemoryStorage(keys);
    const out = purgeDeviceAccountState({ local, session: new MemoryStorage(), areas, oruMessages: false });
    expect(out.localKeys.filter((k) => keys.includes(k))).toEqual(["r1", "p:1"]);
    expect([...local.m.keys()]).toEqual(["o1", "p", "keep"]);
  });

  it("a storage that throws skips only that key", () => {
    const local = new MemoryStorage(["ferngrove_sync_enabled", "ferngrove_sync_device_id"]);
    const remove = local.removeItem.bind(local);
    local.removeItem = (k: string) => { if (k === "ferngrove_sync_enabled") throw new Error("denied"); remove(k); };
    const out = purgeDeviceAccountState({ local, session: new MemoryStorage(), areas: [] });
    expect(out.localKeys).not.toContain("ferngrove_sync_enabled");
    expect([...local.m.keys()]).toEqual(["ferngrove_sync_enabled"]);
  });
});

