// Whose comments a device admits on a shared File: only members whose
// signing key it knows itself, whatever the service lists.
import { expect, it } from "vitest";
import { commentMembers } from "./comments";

it("admits members under the keys this device knows, leaving out the rest", () => {
  const known: Record<string, string> = { ["a".repeat(32)]: "A-key", ["b".repeat(32)]: "B-key" };
  const members = commentMembers([
    { fingerprint: "a".repeat(32), role: "owner" },
    { fingerprint: "b".repeat(32), role: "viewer" },
    { fingerprint: "c".repeat(32), role: "editor" },
    { fingerprint: null, role: "editor" },
  ], (fp) => known[fp] ?? null);
  expect(members).toEqual({
    ["a".repeat(32)]: { signingKey: "A-key", role: "owner" },
    ["b".repeat(32)]: { signingKey: "B-key", role: "viewer" },
  });
});
