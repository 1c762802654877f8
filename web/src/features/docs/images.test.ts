// What the image engine lets into a Doc, on the build tree's engine: the
// type read from the bytes, bombs and disguised files refused with the
// engine's reason.
import { describe, expect, it } from "vitest";
import { testEngine } from "../../../scripts/test-engine.mjs";
import { jpegOf, pngOf } from "../../../../engines/image/tests/fixtures.mjs";
import { IMAGE_LIMIT, imageDataUrl, type ImageChecker } from "./images";

const { module, engine } = await testEngine("image");
const image = module.createImageModule(engine) as ImageChecker;
// A real 1 × 1 PNG, and the same picture as the engine writes it in JPEG.
const png = Uint8Array.from(atob("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=="), (c) => c.charCodeAt(0));
const jpeg = (module.createImageModule(engine) as { process(b: Uint8Array, ops: unknown[]): Uint8Array }).process(png, []);
const text = (s: string) => new TextEncoder().encode(s);

describe("an image for a Doc", () => {
  it.each([
    ["a PNG", png, "data:image/png;base64,"],
    ["a JPEG, whatever its name", jpeg, "data:image/jpeg;base64,/9j/"],
    ["an SVG, which the engine only recognises", text('<svg xmlns="http://www.w3.org/2000/svg"/>'), "data:image/svg+xml;base64,"],
  ])("%s goes in with the type its bytes have", (_, bytes, start) => {
    const url = imageDataUrl(bytes, image);
    expect(url).toEqual(expect.stringMatching(new RegExp(`^${start.replace(/[+/]/g, "\\$&")}`)));
    expect(atob((url as string).split(",")[1]).length).toBe(bytes.length);
  });

  it.each([
    ["a decompression bomb", pngOf(60_000, 60_000), /^The image is too large: 60000 × 60000 pixels/],
    ["a JPEG header claiming 40,000 pixels a side", jpegOf(40_000, 40_000), /^The image is too large: 40000 × 40000 pixels/],
    ["text named photo.png", text("not a picture at all"), /^Not an image file$/],
    ["a PNG signature on damaged bytes", Uint8Array.of(...png.slice(0, 16), 1, 2, 3), /could not be read|damaged/],
    ["a file over the limit", new Uint8Array(IMAGE_LIMIT + 1), /^The image is larger than 10 MB$/],
  ])("%s is refused with the reason", (_, bytes, reason) => {
    const r = imageDataUrl(bytes, image);
    expect(r).toBeInstanceOf(Error);
    expect((r as Error).message).toMatch(reason);
  });
});
