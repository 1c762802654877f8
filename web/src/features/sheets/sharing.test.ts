// Who may edit a Sheet: its own, or by the role held in its share; a share
// that cannot be read is a failed check, never the account's own Sheet.
import { describe, expect, it } from "vitest";
import { SharingUnknown, canEdit, sheetRole, type ShareEntries } from "./sharing";

const entries = (answer: { role: string } | null | Error): ShareEntries => ({
  entryFor: async () => { if (answer instanceof Error) throw answer; return answer; },
});
const shared = { collab: { scopeId: "doc-1", role: "editor" } };

describe("the role held in a Sheet", () => {
  it.each([
    ["not shared, no collaboration runtime", {}, undefined, "owner"],
    ["not shared, nothing in the keychain", { collab: null }, entries(null), "owner"],
    ["shared by this account", {}, entries({ role: "owner" }), "owner"],
    ["shared with this account to edit", shared, entries({ role: "editor" }), "editor"],
    ["shared with this account to view", shared, entries({ role: "viewer" }), "viewer"],
    // The keychain's entry is the share as it is now; the catalog's role is
    // what it was when the File arrived.
    ["the keychain's role wins over the catalog's", shared, entries({ role: "commenter" }), "commenter"],
  ])("%s", async (_, catalog, collab, role) => {
    expect(await sheetRole("f", catalog, collab)).toBe(role);
  });

  it.each([
    ["the keychain cannot be read", {}, entries(new Error("keychain locked")), "keychain locked"],
    ["shared, but no collaboration runtime", shared, undefined, SharingUnknown],
    ["shared, but its share is not on this device", shared, entries(null), SharingUnknown],
    ["a role this version does not know", {}, entries({ role: "maintainer" }), SharingUnknown],
  ])("fails when %s", async (_, catalog, collab, error) => {
    await expect(sheetRole("f", catalog, collab)).rejects.toThrow(error as never);
  });

  it("lets owners and editors edit, and only them", () => {
    expect((["owner", "editor", "commenter", "viewer"] as const).map(canEdit)).toEqual([true, true, false, false]);
  });
});
