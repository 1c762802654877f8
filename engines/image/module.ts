// The image engine as its importers see it: decode (a description), a
// thumbnail, processing, validation and MIME sniffing, each on an image's
// bytes, synchronously. An operation the loaded module lacks is left out.
import type { EngineCalls } from "../glue/engine.js";

export const IMAGE_LABEL = "ferngrove-image-wasm";

export interface ImageDescription {
  mimeType: "image/jpeg" | "image/png" | "image/gif" | "image/webp";
  width: number;
  height: number;
  hasAlpha: boolean;
  frameCount: number;
  // EXIF orientation, 1 to 8; displayWidth/Height are the size as shown.
  orientation: number;
  displayWidth: number;
  displayHeight: number;
}

export type OutputFormat = "jpeg" | "png" | "webp";
export interface ThumbnailOptions {
  maxSize?: number;
  maxWidth?: number;
  maxHeight?: number;
  format?: OutputFormat;
  quality?: number;
}
export type ImageOperation =
  | { type: "resize"; width?: number; height?: number; fit?: "inside" | "fill" }
  | { type: "crop"; x: number; y: number; width: number; height: number }
  | { type: "rotate"; degrees: number }
  | { type: "flip"; axis?: "horizontal" | "vertical" }
  | { type: "autoOrient" };
export interface OutputOptions {
  format?: OutputFormat;
  quality?: number;
}
export interface ValidateOptions {
  maxBytes?: number;
  maxPixels?: number;
  maxWidth?: number;
  maxHeight?: number;
}
export type ImageVerdict =
  | { valid: true; mimeType: string; width: number; height: number }
  | { valid: false; mimeType: string | null; error: string };

export interface ImageModule {
  decode?: (bytes: Uint8Array) => ImageDescription;
  generateThumbnail?: (bytes: Uint8Array, options?: ThumbnailOptions) => Uint8Array;
  process?: (bytes: Uint8Array, operations: readonly ImageOperation[], output?: OutputOptions) => Uint8Array;
  validateImage?: (bytes: Uint8Array, mimeType?: string | null, options?: ValidateOptions) => ImageVerdict;
  guessMimeType?: (bytes: Uint8Array) => string | null;
  version?: () => string;
}

export const DEFAULT_OUTPUT: OutputOptions = { format: "jpeg", quality: 85 };

export function createImageModule(engine: EngineCalls & { has(op: string): boolean }): ImageModule {
  const m: ImageModule = {};
  const json = (v: unknown) => (v === undefined ? null : JSON.stringify(v));
  if (engine.has("decode")) m.decode = (b) => engine.call("decode", b) as ImageDescription;
  if (engine.has("generateThumbnail")) m.generateThumbnail = (b, o) => engine.call("generateThumbnail", b, json(o)) as Uint8Array;
  if (engine.has("process")) m.process = (b, ops, out = DEFAULT_OUTPUT) => engine.call("process", b, JSON.stringify(ops), json(out)) as Uint8Array;
  if (engine.has("validateImage")) m.validateImage = (b, mime, o) => engine.call("validateImage", b, mime ?? null, json(o)) as ImageVerdict;
  if (engine.has("guessMimeType")) m.guessMimeType = (b) => engine.call("guessMimeType", b) as string | null;
  if (engine.has("version")) m.version = () => engine.call("version") as string;
  return Object.freeze(m);
}
