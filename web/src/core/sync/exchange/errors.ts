// Every failure of the exchange client: a stable code (also the message
// unless a fuller one is given), the HTTP status when the service or the
// client's cooldown gave one, and whether a bootstrap must restart from a
// fresh fence.
export class ExchangeError extends Error {
  readonly code: string;
  readonly status?: number;
  readonly restartBootstrap: boolean;
  constructor(code: string, options: { status?: number; message?: string; restartBootstrap?: boolean; cause?: unknown } = {}) {
    super(options.message ?? code, options.cause !== undefined ? { cause: options.cause } : undefined);
    this.name = "ExchangeError";
    this.code = code;
    if (options.status !== undefined) this.status = options.status;
    this.restartBootstrap = options.restartBootstrap ?? false;
  }
}

export const SESSION_SCOPE_CHANGED = "v2_session_scope_changed";
export const BOOTSTRAP_PROOF_INVALID = "invalid_v2_bootstrap_proof";
export const BOOTSTRAP_PROOF_OBSOLETE_MESSAGE = "The bootstrap proof is obsolete; restart with a fresh fence";
export const SYNC_RATE_LIMITED = "v2_sync_rate_limited";
export const CLIENT_COOLDOWN = "v2_client_cooldown";
export const HTTP_REQUEST_FAILED = "v2_http_request_failed";
export const PAYLOAD_RETRY_REQUIRED = "v2_payload_retry_required";

// A code the service may send: 1 to 100 of a–z, 0–9 and "_".
export const SERVICE_CODE = /^[a-z0-9_]{1,100}$/;

export function serviceCode(value: unknown): string | null {
  return typeof value === "string" && SERVICE_CODE.test(value) ? value : null;
}

// The status the client gives a service code that came back for one item
// of a batch (the batch request itself succeeded).
export const ITEM_STATUS: Readonly<Record<string, number>> = {
  v2_payload_too_large: 413,
  v2_record_too_large: 413,
  v2_catalog_too_large: 413,
  v2_body_version_too_large: 413,
  v2_storage_exceeded: 413,
  v2_payload_conflict: 409,
  v2_payload_not_pending: 409,
  v2_payload_busy: 409,
  v2_payload_upload_unverified: 409,
  v2_payload_unavailable: 409,
  invalid_v2_payload_declaration: 400,
  invalid_v2_payload_request: 400,
  v2_payload_not_found: 404,
  v2_payload_retry_required: 503,
  v2_payload_storage_unavailable: 503,
  v2_sync_rate_limited: 429,
  v2_egress_exceeded: 429,
};

export function codeOf(e: unknown): string | undefined {
  return e && typeof e === "object" && typeof (e as { code?: unknown }).code === "string" ? (e as { code: string }).code : undefined;
}
