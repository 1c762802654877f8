// Outside calendars' event identifiers: the FNV-1a of the source.
import { describe, expect, it } from "vitest";
import { fnv1a32, outsideEventId } from "./outside";

describe("outside calendar event ids", () => {
  it("hashes the source's UTF-16 code units with FNV-1a", () => {
    // Published FNV-1a 32 values for ASCII texts (one code unit per byte).
    expect([fnv1a32(""), fnv1a32("a"), fnv1a32("foobar")]).toEqual(["811c9dc5", "e40c292c", "bf9cf968"]);
    // Beyond ASCII each UTF-16 code unit counts once (not its UTF-8 bytes);
    // an emoji is its two surrogates.
    expect([fnv1a32("é"), fnv1a32("😀")]).toEqual(["6c0b6c44", "cb31c4b8"]);
    expect(outsideEventId("google", "src", "abc")).toBe("google_abc");
    expect(outsideEventId("caldav", "foobar", "r1")).toBe("caldav_bf9cf968_r1");
  });
});
