// Room links: "/rooms/{id}#{secret}" inside the app, "/meet/{id}#{secret}"
// for a guest. The secret (32 bytes, base64url without padding, 43
// characters) stays in the fragment, so no request and no log carries it.
import { bytesToBase64, base64ToBytes } from "../../platform/base64";

export const ROOM_ID = /^[a-z2-7]{16}$/;
const SECRET = /^[A-Za-z0-9_-]{43}$/;

export function encodeRoomSecret(secret: Uint8Array): string {
  return bytesToBase64(secret).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

// The secret of a location's fragment ("#" included or not), or null.
export function readRoomSecret(hash: string): Uint8Array | null {
  const text = hash.replace(/^#/, "");
  if (!SECRET.test(text)) return null;
  const bytes = base64ToBytes(text.replace(/-/g, "+").replace(/_/g, "/") + "=");
  return bytes.length === 32 ? bytes : null;
}

export function roomPath(roomId: string, secret: Uint8Array): string {
  return `/rooms/${roomId}#${encodeRoomSecret(secret)}`;
}

export function meetLink(origin: string, roomId: string, secret: Uint8Array): string {
  return `${origin.replace(/\/+$/, "")}/meet/${roomId}#${encodeRoomSecret(secret)}`;
}

export function roomLink(origin: string, roomId: string, secret: Uint8Array): string {
  return origin.replace(/\/+$/, "") + roomPath(roomId, secret);
}
