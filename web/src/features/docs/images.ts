// An image chosen for a Doc goes in as a data: address whose type comes
// from its bytes, never from its name or the browser's guess. A JPEG, PNG,
// GIF or WebP must pass the image engine's check first: a header claiming
// more pixels than the engine takes (a decompression bomb, which would
// stall every page that opens the Doc) or a file dressed up as one of them
// is refused. Other image types the engine recognises pass as they are:
// nothing here can look inside them.
import type { ImageModule } from "@ferngrove/image-wasm/module";
import { bytesToBase64 } from "../../platform/base64";

export const IMAGE_LIMIT = 10 * 1024 * 1024;
const CHECKED = new Set(["image/jpeg", "image/png", "image/gif", "image/webp"]);

export type ImageChecker = Required<Pick<ImageModule, "guessMimeType" | "validateImage">>;

// The data: address, or an Error whose message is why the file cannot go in.
export function imageDataUrl(bytes: Uint8Array, engine: ImageChecker): string | Error {
  if (bytes.length > IMAGE_LIMIT) return new Error(`The image is larger than ${IMAGE_LIMIT / 1048576} MB`);
  const type = engine.guessMimeType(bytes);
  if (!type?.startsWith("image/")) return new Error("Not an image file");
  if (CHECKED.has(type)) {
    const verdict = engine.validateImage(bytes, type, { maxBytes: IMAGE_LIMIT });
    if (!verdict.valid) return new Error(verdict.error);
  }
  return `data:${type};base64,${bytesToBase64(bytes)}`;
}
