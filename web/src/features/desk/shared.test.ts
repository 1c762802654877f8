// Shared Files on the Desk: whose each is, the Files of one person, "Shared
// with you", and the groups by how the user knows whoever shared them, with
// pinned Files first inside each group.
import { describe, expect, it } from "vitest";
import type { SharedEntry } from "../../core/collab/runtime";
import { listEntries, prepareEntries, type ListingQuery } from "./listing";
import { groupRuns, keepShared, memberScopes, sharedGroup, sharedInfo, sharedNote, SHARED_BY_YOU } from "./shared";

const ADA = "a".repeat(32), BOB = "b".repeat(32), CY = "c".repeat(32);
const entry = (fileId: string, owner: string, role: string, extra: Partial<SharedEntry> = {}): SharedEntry => ({
  v: 1, fileId, docId: `d-${fileId}`, groupId: "g", key: "", role, owner, ownerName: owner === ADA ? "Ada L" : "", title: fileId, ...extra,
});
const file = (id: string, updatedAt: string, extra: Record<string, unknown> = {}) => ({ id, title: id, format: "markdown", updatedAt, createdAt: updatedAt, ...extra });

const info = sharedInfo(
  [entry("mine", "me", "owner", { folderShareId: "f", folderName: "Trips" }), entry("from-ada", ADA, "editor"), entry("from-bob", BOB, "viewer", { folderShareId: "f2", folderName: "Recipes" })],
  [{ fingerprint: ADA, displayName: "Ada Lovelace", details: { relationship: "Colleagues" } }, { fingerprint: BOB, nickname: "Bobby", details: { relationship: "Family" } }],
);
// A File whose share is not in this keychain yet is still known by its catalog.
const files = prepareEntries([
  file("mine", "2027-01-05T00:00:00Z"), file("from-ada", "2027-01-04T00:00:00Z"),
  file("from-bob", "2027-01-03T00:00:00Z"), file("from-cy", "2027-01-06T00:00:00Z", { collab: { ownerId: CY, ownerName: "" } }),
  file("pinned-ada", "2027-01-01T00:00:00Z", { pinned: true, collab: { ownerId: ADA } }),
]);
const q: ListingQuery = { folderId: null, tagIds: [], search: "", time: null, type: "all", showSystem: false, sort: "recent", page: 0, now: new Date("2027-01-10T00:00:00Z"), weekStartsOn: 0 };

describe("Shared Files", () => {
  it("lists what this account shares first, then the others' Files by relationship, pinned first in each", () => {
    const listed = listEntries(keepShared(files, "shared", false, info), new Set(), q, (e) => sharedGroup(e, info).rank);
    const runs = groupRuns(listed.entries, (e) => sharedGroup(e, info).label);
    expect(runs.map((r) => [r.label, r.entries.map((e) => e.id)])).toEqual([
      [SHARED_BY_YOU, ["mine"]], ["Family", ["from-bob"]], ["Colleagues", ["pinned-ada", "from-ada"]], ["Unclassified", ["from-cy"]]]);
  });

  it("keeps only the Files of others with Shared with you, and one person's in their scope", () => {
    const cases: [string, boolean, string[]][] = [
      ["shared", true, ["from-ada", "from-bob", "from-cy", "pinned-ada"]],
      [`member:${ADA}`, false, ["from-ada", "pinned-ada"]],
      [`member:${CY}`, true, ["from-cy"]],
      ["member:" + "d".repeat(32), false, []],
    ];
    for (const [scope, withYou, ids] of cases) expect(keepShared(files, scope, withYou, info).map((e) => e.id), scope).toEqual(ids);
  });

  it("offers a scope of each person's Files by the name the user knows them by", () => {
    expect(memberScopes(info)).toEqual([
      { id: `member:${ADA}`, label: "Ada Lovelace's Files" }, { id: `member:${BOB}`, label: "Bobby's Files" }]);
    // Without the contact, the name the share came with, else the fingerprint's start.
    expect(memberScopes(sharedInfo([entry("x", ADA, "editor"), entry("y", CY, "viewer")], [])).map((s) => s.label)).toEqual(["Ada L's Files", "cccccccc's Files"]);
  });

  it("says whose a row is and the shared folder it came in", () => {
    const note = (id: string) => sharedNote(files.find((e) => e.id === id)!, info);
    expect([note("mine"), note("from-ada"), note("from-bob")]).toEqual(["in Trips", "Ada Lovelace's", "Bobby's · in Recipes"]);
  });
});
