// What the sign-in screens say about a failure.
import { AuthSessionError, DeviceLimitError } from "../../core/session/session";

export const SIGNING_IN = "Signing you in…";
export const SIGNED_IN = "Signed in! Redirecting…";
export const SIGN_IN_FAILED = "Sign-in failed";
export const PERSIST_FAILED_TEXT = "Signed in, but this device could not store the session securely. Please try again.";
export const UNREACHABLE_TEXT = "Ferngrove could not reach the service. Check your connection and the service address, then try again.";
export const NO_KEYRING_TEXT = "Ferngrove keeps your sign-in in the desktop's keyring, and this session has none: no Secret Service (such as GNOME Keyring) answers on its session bus. Start one, then try again. No code was sent.";
export const DEVICE_LIMIT_TEXT = "This account already has as many devices as it allows. Remove one to sign in here.";

export function signInErrorText(e: unknown): string {
  if (e instanceof DeviceLimitError) return DEVICE_LIMIT_TEXT;
  if (e instanceof AuthSessionError) {
    if (e.code === "session_persist_failed") return PERSIST_FAILED_TEXT;
    if (e.code === "secret_store_unavailable") return NO_KEYRING_TEXT;
    if (e.status === undefined && e.message === "The service could not be reached") return UNREACHABLE_TEXT;
  }
  const message = (e as { message?: unknown })?.message;
  return typeof message === "string" && message ? message : "Something went wrong. Please try again.";
}

// The admission screens' sentences for the workspace codes they can meet.
const WORKSPACE_TEXTS: Record<string, string> = {
  generation_transition_failed: "Ferngrove could not open this device’s copy of your workspace.",
  vault_passphrase_invalid: "That passphrase does not unlock this vault.",
  vault_passphrase_required: "Enter your passphrase.",
  vault_recovery_words_invalid: "Those recovery words do not unlock this vault.",
  vault_key_invalid: "That key does not belong to this vault.",
  vault_exists: "This account's vault was just set up on another device. Unlock it with that passphrase.",
  vault_record_invalid: "The service sent a vault record this version cannot read.",
  service_unreachable: "Ferngrove could not reach the service. Check your connection, then try again.",
  account_generation_unreachable: "Ferngrove could not reach the service to check this device, and this device has no copy of your workspace yet.",
  workspace_session_changed: "A different account signed in on this device meanwhile.",
  workspace_cleanup_failed: "Ferngrove could not close the workspace cleanly.",
  workspace_local_erase_failed: "Ferngrove could not erase this device's copy of the workspace.",
  workspace_signout_failed: "Ferngrove could not finish signing out.",
  workspace_admission_failed: "Ferngrove could not open your workspace.",
  workspace_recovery_backup_changed: "The recovery words kept on this device differ from the ones just made.",
  workspace_recovery_backup_failed: "Ferngrove could not keep the recovery words on this device.",
  workspace_recovery_backup_unavailable: "This device's copy of the workspace does not belong to this account.",
  v2_local_identity_mismatch: "This device's copy of the workspace belongs to another account or generation.",
  v2_backend_runtime_unsupported: "This version of Ferngrove cannot keep a workspace on this device.",
  vault_proof_required: "This account has a vault. Confirm with its passphrase or recovery words to remove a device.",
  vault_proof_invalid: "That passphrase or those recovery words do not match this account's vault.",
  vault_challenge_invalid: "The confirmation expired. Please try again.",
};

export function workspaceErrorText(e: unknown): string {
  const code = (e as { code?: unknown } | null)?.code;
  if (typeof code === "string" && WORKSPACE_TEXTS[code]) return WORKSPACE_TEXTS[code];
  if (typeof e === "string" && WORKSPACE_TEXTS[e]) return WORKSPACE_TEXTS[e];
  return signInErrorText(e);
}

export function blockedText(code: string): string {
  return WORKSPACE_TEXTS[code] ?? "Ferngrove could not open your workspace.";
}

export const SIGNED_OUT_TEXTS: Record<string, string> = {
  client_upgrade_required: "This version of Ferngrove is too old for the service. Update the app, then sign in again.",
  session_ended: "Your session ended. Sign in again to continue.",
  session_lost: "You were signed out. Sign in again to continue.",
  device_removed: "This device was removed from your account. Sign in again to add it back.",
};

// What a removed device still holds: changes made here that the service
// never got, kept in this device's copy until it signs in again.
export function keptChangesText(kept: number): string {
  if (kept <= 0) return "";
  return kept === 1
    ? "1 change made on this device was not sent. It is kept here and goes out once you sign in again."
    : `${kept} changes made on this device were not sent. They are kept here and go out once you sign in again.`;
}
