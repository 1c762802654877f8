// Errors of the workspace layer carry a snake_case code; the code is also
// the message unless a fuller one is given.
export class WorkspaceError extends Error {
  readonly code: string;
  constructor(code: string, message: string = code, options?: { cause?: unknown }) {
    super(message, options);
    this.name = "WorkspaceError";
    this.code = code;
  }
}

export const WORKSPACE_CLOSED = "workspace_closed";
export const WORKSPACE_ADMISSION_FAILED = "workspace_admission_failed";
export const WORKSPACE_NOT_OPEN = "workspace_not_open";
export const WORKSPACE_SETUP_NOT_AVAILABLE = "workspace_setup_not_available";
export const WORKSPACE_SETUP_NOT_READY = "workspace_setup_not_ready";
export const WORKSPACE_UNLOCK_NOT_AVAILABLE = "workspace_unlock_not_available";
export const WORKSPACE_VAULT_LOCKED = "workspace_vault_locked";
export const WORKSPACE_RECOVERY_BACKUP_UNAVAILABLE = "workspace_recovery_backup_unavailable";
export const WORKSPACE_RECOVERY_BACKUP_CHANGED = "workspace_recovery_backup_changed";
export const WORKSPACE_RECOVERY_BACKUP_FAILED = "workspace_recovery_backup_failed";
export const WORKSPACE_SIGNOUT_FAILED = "workspace_signout_failed";
export const WORKSPACE_LOCAL_ERASE_NOT_AVAILABLE = "workspace_local_erase_not_available";
export const WORKSPACE_NOT_ADMITTED = "workspace_not_admitted";
export const WORKSPACE_LOCAL_ERASE_FAILED = "workspace_local_erase_failed";
export const WORKSPACE_OPERATION_SUPERSEDED = "workspace_operation_superseded";
export const WORKSPACE_CLEANUP_FAILED = "workspace_cleanup_failed";
export const WORKSPACE_SESSION_CHANGED = "workspace_session_changed";
export const ACCOUNT_GENERATION_UNREACHABLE = "account_generation_unreachable";

export function errorCode(e: unknown): string | undefined {
  if (e && typeof e === "object" && typeof (e as { code?: unknown }).code === "string") return (e as { code: string }).code;
  return undefined;
}

export function errorMessage(e: unknown): string | undefined {
  if (e instanceof Error) return e.message || undefined;
  if (typeof e === "string") return e || undefined;
  if (e && typeof e === "object" && typeof (e as { message?: unknown }).message === "string") return (e as { message: string }).message || undefined;
  return undefined;
}

export const WORKSPACE_ALERT_FALLBACK = "Workspace could not finish this operation";

// The bottom alert's text for a failed workspace operation, or nothing for
// the errors that are part of normal flow.
export function workspaceAlertText(e: unknown): string | null {
  const code = errorCode(e) ?? errorMessage(e);
  if (code === WORKSPACE_OPERATION_SUPERSEDED || code === ACCOUNT_GENERATION_UNREACHABLE) return null;
  return errorMessage(e) ?? WORKSPACE_ALERT_FALLBACK;
}
