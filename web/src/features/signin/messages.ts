// What the sign-in screens say about a failure.
import { AuthSessionError, DeviceLimitError } from "../../core/session/session";

export const SIGNING_IN = "Signing you in…";
export const SIGNED_IN = "Signed in! Redirecting…";
export const SIGN_IN_FAILED = "Sign-in failed";
export const PERSIST_FAILED_TEXT = "Signed in, but this device could not store the session securely. Please try again.";
export const UNREACHABLE_TEXT = "Ferngrove could not reach the service. Check your connection and the service address, then try again.";
export const DEVICE_LIMIT_TEXT = "This account already has as many devices as it allows. Remove one to sign in here.";

export function signInErrorText(e: unknown): string {
  if (e instanceof DeviceLimitError) return DEVICE_LIMIT_TEXT;
  if (e instanceof AuthSessionError) {
    if (e.code === "session_persist_failed") return PERSIST_FAILED_TEXT;
    if (e.status === undefined && e.message === "The service could not be reached") return UNREACHABLE_TEXT;
  }
  const message = (e as { message?: unknown })?.message;
  return typeof message === "string" && message ? message : "Something went wrong. Please try again.";
}
