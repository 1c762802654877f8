// Scope controls as they come out of a message: only a payload that holds
// together is acted on; everything else is an ordinary message.
import { describe, expect, it } from "vitest";
import { parseScopeControl } from "./controls";

const KEY = "A".repeat(43) + "=";
const invite = { type: "group_key_invite", v: 1, action: "scope", scopeId: "gs_0123456789abcdef", generation: "g0123", kind: "taskList",
  entityId: "list-1", name: "Groceries", role: "viewer", keyId: 2, keys: { 1: KEY, 2: KEY } };
const text = (o: unknown) => JSON.stringify(o);

describe("parseScopeControl", () => {
  it("reads an invitation with its keys and a scope's end", () => {
    expect(parseScopeControl("text", text(invite))).toMatchObject({ action: "scope", keyId: 2, role: "viewer", keys: { 1: KEY, 2: KEY } });
    expect(parseScopeControl("text", text({ type: "group_key_invite", v: 1, action: "scope-ended", scopeId: "gs_x" }))).toEqual(
      { type: "group_key_invite", v: 1, action: "scope-ended", scopeId: "gs_x" });
  });

  it.each([
    ["another message type", "image", text(invite)],
    ["plain text", "text", "hello"],
    ["a chat group's roster", "text", text({ type: "group_key_invite", v: 1, action: "roster", groupId: "g1" })],
    ["a scope id not of its form", "text", text({ ...invite, scopeId: "../x" })],
    ["a kind of no scope", "text", text({ ...invite, kind: "folder" })],
    ["a current key it does not carry", "text", text({ ...invite, keyId: 3 })],
    ["a key that is not 32 bytes", "text", text({ ...invite, keys: { 2: "AAAA" } })],
    ["a key id of 0", "text", text({ ...invite, keyId: 0, keys: { 0: KEY } })],
    ["another version", "text", text({ ...invite, v: 2 })],
  ])("ignores %s", (_what, type, content) => {
    expect(parseScopeControl(type, content)).toBeNull();
  });
});
