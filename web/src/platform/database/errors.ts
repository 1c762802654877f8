// Errors of the database bridge. Native refusals keep their text as the
// message; the bridge's own carry a code of the workspace family.
export class DatabaseError extends Error {
  readonly code: string;
  constructor(code: string, message: string = code) {
    super(message);
    this.name = "DatabaseError";
    this.code = code;
  }
}

// The native side answered an owned open with something other than the lease.
export const INVALID_LEASE_RECEIPT = "v2_backend_invalid_lease_receipt";
// An operation on a handle that is draining or closed.
export const HANDLE_CLOSED = "v2_backend_handle_closed";
// A statement on the leaf a transaction handed out, after that transaction ended.
export const TRANSACTION_ENDED = "v2_backend_transaction_ended";
// A write sent past the running transaction: it would wait for that
// transaction, which may be waiting for it.
export const WRITE_OUTSIDE_TRANSACTION = "v2_backend_write_outside_transaction";

// A rejected command as an Error whose message is the native text unchanged.
export function nativeError(e: unknown): Error {
  if (e instanceof Error) return e;
  if (typeof e === "string") return new Error(e);
  const message = (e as { message?: unknown } | null)?.message;
  return new Error(typeof message === "string" ? message : String(e));
}
