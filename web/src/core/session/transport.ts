// Session requests: JSON POSTs through the service client, read into one
// answer record. A request that never got an answer fails without a status.
import { ApiError, apiFetch } from "../api/client";
import { AuthSessionError, DeviceLimitError, T } from "./errors";

export type Json = Record<string, unknown>;

export interface Answer {
  status: number;
  ok: boolean;
  json: Json | null;
  retryAfter: string | null;
}

export async function postJson(path: string, body: Json, credentials: RequestCredentials, headers?: Record<string, string>): Promise<Answer> {
  let response: Response;
  try {
    response = await apiFetch(path, { method: "POST", body: JSON.stringify(body), credentials, headers, throwOnError: false });
  } catch (e) {
    if (e instanceof ApiError) return { status: e.status, ok: false, json: null, retryAfter: null };
    throw new AuthSessionError(T.unreachable);
  }
  let json: Json | null = null;
  try {
    const parsed: unknown = await response.json();
    if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) json = parsed as Json;
  } catch { /* an unreadable body is read as none */ }
  return { status: response.status, ok: response.ok, json, retryAfter: response.headers.get("retry-after") };
}

export const text = (v: unknown): string | undefined => (typeof v === "string" && v !== "" ? v : undefined);

export function answerCode(a: Answer): string | undefined {
  return text(a.json?.code) ?? text(a.json?.error);
}

// Retry-After counts only as whole seconds written in digits.
export function retryAfterMs(a: Answer): number | undefined {
  return a.status === 429 && a.retryAfter && /^\d+$/.test(a.retryAfter.trim()) ? Number(a.retryAfter.trim()) * 1000 : undefined;
}

export function isDeviceLimit(a: Answer): boolean {
  return a.status === 409 && answerCode(a) === "device_limit";
}

export function deviceLimitError(a: Answer): DeviceLimitError {
  const j = a.json ?? {};
  return new DeviceLimitError({
    admissionTicket: String(j.admissionTicket ?? ""), expiresIn: Number(j.expiresIn ?? 0),
    max: Number(j.max ?? 0), current: Number(j.current ?? 0),
  });
}

// The refusal of a session request, with the body's own sentence when it
// gives one.
export function refusal(a: Answer): AuthSessionError {
  if (isDeviceLimit(a)) return deviceLimitError(a);
  return new AuthSessionError(text(a.json?.error) ?? T.requestFailed(a.status), { status: a.status, code: answerCode(a), retryAfterMs: retryAfterMs(a) });
}
