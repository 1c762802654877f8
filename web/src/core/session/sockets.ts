// WebSocket addresses of the service: opened by the webview directly, on the
// service origin with "http" turned into "ws" and "https" into "wss".
import { serviceOrigin } from "../api/settings";

export function socketOrigin(origin = serviceOrigin()): string {
  return origin.replace(/^http(s?):/i, (_m, s: string) => `ws${s.toLowerCase()}:`);
}

export interface CollabSocketParams {
  doc?: string;
  since?: number;
  token?: string | null;
  deviceId?: string | null;
}

export function collabSocketUrl(p: CollabSocketParams, origin?: string): string {
  const q = new URLSearchParams({ doc: p.doc ?? "", since: String(p.since ?? 0), acks: "1" });
  if (p.token) q.set("auth", p.token);
  if (p.deviceId) q.set("device_id", p.deviceId);
  return `${socketOrigin(origin)}/api/v1/collab/ws?${q}`;
}

// The messaging signal socket of the signed-in identity.
export function signalSocketUrl(token?: string | null, origin?: string): string {
  const q = token ? `?${new URLSearchParams({ auth: token })}` : "";
  return `${socketOrigin(origin)}/api/v1/messaging/signal${q}`;
}

export function roomSocketUrl(roomId: string, ticket: string, origin?: string): string {
  return `${socketOrigin(origin)}/api/v1/rooms/${encodeURIComponent(roomId)}/ws?${new URLSearchParams({ ticket })}`;
}

export const COLLAB_CATCH_UP_TIMEOUT_MS = 30_000;
export const COLLAB_CATCH_UP_TIMEOUT_WARNING = "[ws-collab] Catch-up timed out after 30s";
