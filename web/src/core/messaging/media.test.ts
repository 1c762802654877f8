// What the composer takes as an image, and what a received attachment's
// description must hold before anything is fetched.
import { describe, expect, it } from "vitest";
import { IMAGE_LIMIT_BYTES, imageRefusal, readMedia } from "./media";

describe("attachments", () => {
  it("takes images up to 10 MB and names the size of one that is larger", () => {
    const cases: [number, string, string | null][] = [
      [IMAGE_LIMIT_BYTES, "image/png", null],
      [IMAGE_LIMIT_BYTES + 1, "image/jpeg", "Image is too large (10.0 MB). Maximum is 10 MB."],
      [10.5 * 1024 * 1024, "image/webp", "Image is too large (10.5 MB). Maximum is 10 MB."],
      [100, "image/svg+xml", "Not a supported image file."],
      [100, "application/pdf", "Not a supported image file."],
      [100, "", "Not a supported image file."],
    ];
    for (const [size, type, want] of cases) expect(imageRefusal({ size, type }), `${size} ${type}`).toBe(want);
  });

  it("reads a description only when every field is in its form", () => {
    const good = { v: 1, mediaId: "md_" + "A".repeat(22), key: "A".repeat(43) + "=", sha256: "a".repeat(64), size: 10, mime: "image/png" };
    const cases: [string, string, unknown, boolean][] = [
      ["an image", "image", good, true],
      ["a voice message with its transcript", "voice", { ...good, mime: "audio/webm;codecs=opus", durationMs: 4000, transcript: "hi" }, true],
      ["an image as a voice message", "voice", good, false],
      ["SVG", "image", { ...good, mime: "image/svg+xml" }, false],
      ["a path in the id", "image", { ...good, mediaId: "md_../../../etc/passwd000000" }, false],
      ["a short key", "image", { ...good, key: "AAAA" }, false],
      ["over the limit", "image", { ...good, size: IMAGE_LIMIT_BYTES + 1 }, false],
      ["not JSON", "image", "📷", false],
    ];
    for (const [name, type, c, ok] of cases) expect(readMedia(type, typeof c === "string" ? c : JSON.stringify(c)) !== null, name).toBe(ok);
    expect(readMedia("voice", JSON.stringify({ ...good, mime: "audio/webm;codecs=opus" }))?.mime).toBe("audio/webm");
  });
});
