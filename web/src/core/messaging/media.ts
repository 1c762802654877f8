// Images and recordings in chats. The bytes are sealed under a key of
// their own and uploaded once; the message carries the attachment's id, its
// key and the digest of its sealed bytes, so only those who can open the
// message can open the attachment, and a changed upload is refused.
import { bytesToBase64 } from "../../platform/base64";

export const IMAGE_LIMIT_BYTES = 10 * 1024 * 1024;
export const VOICE_LIMIT_BYTES = 10 * 1024 * 1024;
const MIB = 1024 * 1024;
const MAX_TRANSCRIPT = 8_000;

// What a browser shows safely in an <img>; SVG (a document that may carry
// script) is not among them.
export const IMAGE_TYPES = ["image/png", "image/jpeg", "image/gif", "image/webp"] as const;
export const VOICE_TYPES = ["audio/webm", "audio/ogg", "audio/mp4", "audio/mpeg", "audio/wav"] as const;

export interface MediaContent {
  v: 1;
  mediaId: string;
  key: string;
  sha256: string;
  size: number;
  mime: string;
  width?: number;
  height?: number;
  durationMs?: number;
  transcript?: string;
}

export type MediaMeta = Omit<MediaContent, "v" | "mediaId" | "key" | "sha256" | "size">;

export const NOT_AN_IMAGE = "Not a supported image file.";
export const tooLarge = (bytes: number) => `Image is too large (${(bytes / MIB).toFixed(1)} MB). Maximum is ${IMAGE_LIMIT_BYTES / MIB} MB.`;

const baseType = (mime: string) => mime.split(";")[0].trim().toLowerCase();

// Why a picked file cannot go as an image, or null.
export function imageRefusal(file: { size: number; type: string }): string | null {
  if (!(IMAGE_TYPES as readonly string[]).includes(baseType(file.type))) return NOT_AN_IMAGE;
  if (file.size > IMAGE_LIMIT_BYTES) return tooLarge(file.size);
  return null;
}

const whole = (v: unknown, max: number) => Number.isInteger(v) && (v as number) >= 0 && (v as number) <= max;

// A received attachment's description, or null when anything in it is off:
// the type must be one the kind allows, so a sender cannot make the page
// show a document as an image.
export function readMedia(type: string, content: string): MediaContent | null {
  let c: Record<string, unknown>;
  try { c = JSON.parse(content) as Record<string, unknown>; } catch { return null; }
  if (!c || typeof c !== "object" || c.v !== 1) return null;
  if (typeof c.mediaId !== "string" || !/^md_[A-Za-z0-9_-]{22}$/.test(c.mediaId)) return null;
  if (typeof c.key !== "string" || !/^[A-Za-z0-9+/]{43}=$/.test(c.key)) return null;
  if (typeof c.sha256 !== "string" || !/^[0-9a-f]{64}$/.test(c.sha256)) return null;
  const allowed: readonly string[] = type === "image" ? IMAGE_TYPES : type === "voice" ? VOICE_TYPES : [];
  if (typeof c.mime !== "string" || !allowed.includes(baseType(c.mime))) return null;
  if (!whole(c.size, type === "image" ? IMAGE_LIMIT_BYTES : VOICE_LIMIT_BYTES) || c.size === 0) return null;
  for (const k of ["width", "height"] as const) if (c[k] !== undefined && !whole(c[k], 100_000)) return null;
  if (c.durationMs !== undefined && !whole(c.durationMs, 24 * 3_600_000)) return null;
  if (c.transcript !== undefined && typeof c.transcript !== "string") return null;
  return {
    v: 1, mediaId: c.mediaId, key: c.key, sha256: c.sha256, size: c.size as number, mime: baseType(c.mime),
    ...(c.width !== undefined ? { width: c.width as number, height: c.height as number } : {}),
    ...(c.durationMs !== undefined ? { durationMs: c.durationMs as number } : {}),
    ...(typeof c.transcript === "string" && c.transcript.trim() ? { transcript: c.transcript.trim().slice(0, MAX_TRANSCRIPT) } : {}),
  };
}

export async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const d = new Uint8Array(await globalThis.crypto.subtle.digest("SHA-256", bytes as BufferSource));
  return [...d].map((b) => b.toString(16).padStart(2, "0")).join("");
}

export function mediaContent(grant: { mediaId: string }, key: Uint8Array, sha256: string, size: number, meta: MediaMeta): string {
  const c: MediaContent = { v: 1, mediaId: grant.mediaId, key: bytesToBase64(key), sha256, size, ...meta, mime: baseType(meta.mime) };
  if (c.transcript !== undefined) c.transcript = c.transcript.trim().slice(0, MAX_TRANSCRIPT) || undefined;
  return JSON.stringify(c);
}
