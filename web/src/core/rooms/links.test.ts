// Room links keep the secret in the fragment, and only a well-formed one
// is read.
import { describe, expect, it } from "vitest";
import { encodeRoomSecret, meetLink, readRoomSecret, roomPath } from "./links";

describe("room links", () => {
  const secret = Uint8Array.from({ length: 32 }, (_, i) => 250 - i);
  it("carry the secret after # and read it back", () => {
    const path = roomPath("abcdefghijklmn23", secret);
    expect(path).toMatch(/^\/rooms\/abcdefghijklmn23#[A-Za-z0-9_-]{43}$/);
    expect(readRoomSecret(path.slice(path.indexOf("#")))).toEqual(secret);
    expect(meetLink("https://ferngrove.app/", "abcdefghijklmn23", secret)).toBe(`https://ferngrove.app/meet/abcdefghijklmn23#${encodeRoomSecret(secret)}`);
  });
  it.each(["", "#", "#" + "s".repeat(12), "#" + "A".repeat(42), "#" + "A".repeat(44), "#" + "A".repeat(42) + "+"])("%s reads as no secret", (hash) => {
    expect(readRoomSecret(hash)).toBeNull();
  });
});
