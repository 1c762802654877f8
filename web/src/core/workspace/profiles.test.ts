// The profiles service over a store in memory: names kept and read back,
// a profile made on its first write, bad names refused with nothing kept.
import { describe, expect, it } from "vitest";
import { memoryRecordStore } from "../store/testing/memoryStore";
import { storeChanges } from "./changes";
import { profilesService } from "./profiles";

describe("profiles", () => {
  it("keeps the names given, tidied to one line, and reports the change", async () => {
    const changes = storeChanges();
    const heard: string[][] = [];
    changes.subscribe((n) => heard.push([...n]));
    const profiles = profilesService({ store: await memoryRecordStore(), now: () => "2026-01-01T00:00:00.000Z" }, changes);
    expect(await profiles.get("human")).toBeNull();
    await profiles.put("human", { name: "  Ada   Lovelace " });
    await profiles.put("human", { firstName: "Ada" });
    expect(await profiles.get("human")).toMatchObject({ id: "human", kind: "human", name: "Ada Lovelace", firstName: "Ada", lastName: null });
    expect(heard).toEqual([["profiles"], ["profiles"]]);
  });

  it.each([
    ["a name that is not text", { name: 5 as unknown as string }, "v2_profile_invalid_name"],
    ["a first name over the limit", { firstName: "é".repeat(101) }, "v2_profile_invalid_first_name"],
  ])("refuses %s and keeps what was there", async (_what, names, code) => {
    const profiles = profilesService({ store: await memoryRecordStore(), now: () => "2026-01-01T00:00:00.000Z" }, storeChanges());
    await profiles.put("human", { name: "Ada" });
    await expect(profiles.put("human", names)).rejects.toThrow(code);
    expect((await profiles.get("human"))?.name).toBe("Ada");
  });
});
