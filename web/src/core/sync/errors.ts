// The sync runtime's failures: a code (the message too unless a fuller one
// is given) and the HTTP status when one came with it.
import { WorkspaceError } from "../model/errors";
import { codeOf } from "./exchange/errors";

export class SyncError extends WorkspaceError {
  readonly status?: number;
  constructor(code: string, options: { status?: number; message?: string; cause?: unknown } = {}) {
    super(code, options.message ?? code, options.cause !== undefined ? { cause: options.cause } : undefined);
    this.name = "SyncError";
    if (options.status !== undefined) this.status = options.status;
  }
}

export const AUTHORITY_CHANGED = "v2_runtime_authority_changed";
export const SESSION_CHANGED = "workspace_session_changed";
export const LOCAL_IDENTITY_MISMATCH = "v2_local_identity_mismatch";
export const DEVICE_POLICY_INVALID = "v2_device_policy_invalid";
export const DEVICE_POLICY_STALE = "v2_device_policy_stale";
export const DEVICE_STRATEGY_UNKNOWN = "v2_device_strategy_unknown";
export const RATE_LIMITED = "v2_sync_rate_limited";
export const CLIENT_COOLDOWN = "v2_client_cooldown";
export const LIFECYCLE_PENDING = "account_lifecycle_pending";

export const HALTING_CODES: ReadonlySet<string> = new Set(["v2_writer_retired", "v2_device_not_found", "v2_generation_required"]);
// Failures the runtime waits out when asked to wait for the rate window.
export const RATE_WINDOW_CODES: ReadonlySet<string> = new Set([RATE_LIMITED, CLIENT_COOLDOWN, LIFECYCLE_PENDING]);

export function syncCode(e: unknown): string {
  return codeOf(e) ?? (e instanceof Error && /^[a-z0-9_]{1,100}$/.test(e.message) ? e.message : "v2_sync_failed");
}

const NETWORK_TEXTS = ["failed to fetch", "load failed", "networkerror", "network request failed"];

// A failure of the network itself: the browser is offline, or a fetch
// failed with one of the platforms' texts (in the error or up to two of its
// causes); never an abort or a workspace refusal.
export function isNetworkFailure(e: unknown, online: boolean): boolean {
  if (e && typeof e === "object" && (e as { name?: unknown }).name === "AbortError") return false;
  if (codeOf(e)?.startsWith("workspace_")) return false;
  if (!online) return true;
  let current: unknown = e;
  for (let depth = 0; depth < 3 && current; depth++) {
    const message = current instanceof Error ? current.message : typeof current === "string" ? current : "";
    if (current instanceof Error && current.name === "AbortError") return false;
    if (NETWORK_TEXTS.some((t) => message.toLowerCase().includes(t))) return true;
    current = current instanceof Error ? (current as Error & { cause?: unknown }).cause : undefined;
  }
  return false;
}
