// Service requests of the workspace admission: JSON under the sign-in
// session, read into one answer. A refusal becomes a WorkspaceError carrying
// the service's code and status; a request that never got an answer carries
// no status, so callers can tell "the service said no" from "the service was
// not reached".
import { ApiError, apiFetch } from "../api/client";
import { WorkspaceError } from "../model/errors";

export type Json = Record<string, unknown>;

export const SERVICE_UNREACHABLE = "service_unreachable";

export class ServiceRefusal extends WorkspaceError {
  readonly status: number | undefined;
  constructor(code: string, status: number | undefined, options?: { cause?: unknown }) {
    super(code, code, options);
    this.name = "ServiceRefusal";
    this.status = status;
  }
}

// Whether a failure means the service could not be asked: no answer, a
// server fault or a rate limit. Those must never be read as a verdict on the
// session, the device or the vault.
export function isUnreachable(e: unknown): boolean {
  const status = (e as { status?: unknown } | null)?.status;
  if (typeof status !== "number") return true;
  return status >= 500 || status === 429;
}

const isJsonObject = (v: unknown): v is Json => !!v && typeof v === "object" && !Array.isArray(v);

export async function sessionJson(path: string, init: { method?: string; body?: Json; headers?: Record<string, string> } = {}): Promise<Json> {
  let response: Response;
  try {
    response = await apiFetch(path, {
      auth: "session", throwOnError: false, method: init.method ?? "GET", headers: init.headers,
      body: init.body === undefined ? undefined : JSON.stringify(init.body),
    });
  } catch (e) {
    // The session's own refusals (ended, no token) keep their status.
    if (e instanceof ApiError) throw new ServiceRefusal(`service_request_failed_${e.status}`, e.status, { cause: e });
    if (typeof (e as { status?: unknown } | null)?.status === "number") throw e;
    if (e instanceof Error && /session/i.test(e.name)) throw e;
    throw new ServiceRefusal(SERVICE_UNREACHABLE, undefined, { cause: e });
  }
  let body: unknown = null;
  try { body = await response.json(); } catch { /* an unreadable body is read as none */ }
  if (!response.ok) {
    const code = isJsonObject(body) && typeof body.code === "string" && body.code ? body.code : `service_request_failed_${response.status}`;
    throw new ServiceRefusal(code, response.status);
  }
  if (!isJsonObject(body)) throw new ServiceRefusal("service_answer_invalid", response.status);
  return body;
}
