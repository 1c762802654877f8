// The service's room routes as calls use them; bodies as
// tests/service-double/CONTRACT.md fixes them.
import { apiFetch } from "../api/client";
import { roomSocketUrl } from "../session/sockets";

export interface RoomTicket {
  ticket: string;
  role: "member" | "guest";
  expiresAt: number;
}

export class RoomServiceError extends Error {
  constructor(readonly code: string, message: string, readonly status?: number) {
    super(message);
    this.name = "RoomServiceError";
  }
}

async function call<T>(path: string, init: { method: string; body?: unknown; auth: "session" | "none" }): Promise<T> {
  let response: Response;
  try {
    response = await apiFetch(path, {
      auth: init.auth, throwOnError: false, method: init.method,
      body: init.body === undefined ? undefined : JSON.stringify(init.body),
      // A guest's page has no session to send, and must not send a cookie of one.
      ...(init.auth === "none" ? { credentials: "omit" as const } : {}),
    });
  } catch (e) {
    throw new RoomServiceError("service_unreachable", e instanceof Error ? e.message : String(e));
  }
  let o: Record<string, unknown> = {};
  try { o = ((await response.json()) ?? {}) as Record<string, unknown>; } catch { /* read as none */ }
  if (!response.ok) {
    const code = typeof o.code === "string" ? o.code : `service_request_failed_${response.status}`;
    throw new RoomServiceError(code, typeof o.error === "string" ? o.error : code, response.status);
  }
  return o as T;
}

export const roomService = {
  create: (lobby = false) => call<RoomTicket & { roomId: string }>("/api/v1/rooms", { method: "POST", body: { lobby }, auth: "session" }),
  // A member's ticket under the session; a guest's without one.
  ticket: (roomId: string, as: "member" | "guest") =>
    call<RoomTicket>(`/api/v1/rooms/${encodeURIComponent(roomId)}`, { method: "POST", body: {}, auth: as === "member" ? "session" : "none" }),
  socketUrl: (roomId: string, ticket: string) => roomSocketUrl(roomId, ticket),
};

export type RoomService = typeof roomService;
