// What a person is told when sync fails, by code: a sentence, and the one
// action that can help. A retry is offered only where trying again can end
// differently; a copy or a session that no longer fits asks for a reload or
// a sign-out instead of a button that fails the same way forever.
import { workspaceHalt } from "../model/halts";
import { isNetworkFailure } from "./errors";
import { codeOf } from "./exchange/errors";

export type SyncAction = "retry" | "reload" | "sign-out";

export const SYNC_ACTION_LABELS: Record<SyncAction, string> = { retry: "Try again", reload: "Reload", "sign-out": "Sign out" };

export interface SyncFailure {
  code: string;
  text: string;
  action: SyncAction;
}

export const SYNC_BUSY_TEXT = "Ferngrove is busy for a moment. Try again shortly.";
export const SYNC_FALLBACK_TEXT = "This part of your workspace could not sync. Try again in a moment.";

const text = {
  offline: "The sync service could not be reached. Check your connection and try again.",
  unavailable: "The sync service is not answering right now. Try again in a moment.",
  answer: "The sync service sent an answer this device could not accept, so nothing was changed. Try again in a moment.",
  authority: "You signed in, signed out or locked the workspace in another window, so this window no longer syncs for you. Reload to continue.",
  identity: "This device's copy of the workspace belongs to an earlier sign-in. Sign out and sign in again to continue with this account.",
  unregistered: "This device is no longer registered for sync. Reload to register it again.",
  integrity: "Part of your workspace on the service could not be opened with this device's key, so it was left as it was. Reload to try again; if it keeps happening, sign out and sign in again.",
  newer: "This part of your workspace needs a newer version of Ferngrove. Update the app, then reload.",
  model: "This part of your workspace is not available in this version of Ferngrove. Reload after updating the app.",
  tooLarge: "A change is too large to sync. Make it smaller, then try again.",
  storage: "Your workspace has run out of storage on the service. Free some space, then try again.",
  content: "A note's content did not reach the sync service, so its change waits on this device. Ferngrove sends it again by itself; try again now if the service was away.",
  notHere: "A change names content that is not stored on this device, so it waits here. Open the note on the device that has it, or try again once it synced.",
} as const;

const BY_CODE: Record<string, [keyof typeof text, SyncAction]> = {
  v2_network_failed: ["offline", "retry"],
  v2_sync_unavailable: ["unavailable", "retry"],
  v2_http_request_failed: ["unavailable", "retry"],
  v2_payload_storage_unavailable: ["unavailable", "retry"],
  v2_payload_retry_required: ["unavailable", "retry"],
  v2_payload_busy: ["unavailable", "retry"],
  v2_payload_put_failed: ["unavailable", "retry"],
  v2_payload_get_failed: ["unavailable", "retry"],
  v2_payload_grant_failed: ["unavailable", "retry"],
  v2_push_not_accepted: ["unavailable", "retry"],
  v2_policy_token_stale: ["unavailable", "retry"],
  v2_runtime_authority_changed: ["authority", "reload"],
  workspace_session_changed: ["authority", "reload"],
  v2_session_scope_changed: ["authority", "reload"],
  v2_local_identity_mismatch: ["identity", "sign-out"],
  v2_writer_conflict: ["identity", "sign-out"],
  v2_replica_scope_mismatch: ["identity", "sign-out"],
  v2_scope_forbidden: ["identity", "sign-out"],
  v2_writer_not_registered: ["unregistered", "reload"],
  v2_catalog_authentication_failed: ["integrity", "reload"],
  v2_catalog_key_unavailable: ["integrity", "reload"],
  v2_sync_meta_invalid: ["integrity", "reload"],
  v2_payload_crypto_failed: ["integrity", "reload"],
  v2_payload_chunk_authentication_failed: ["integrity", "reload"],
  v2_payload_requires_newer_app: ["newer", "reload"],
  v2_scope_endpoint_unsupported: ["newer", "reload"],
  v2_scope_payloads_unsupported: ["newer", "reload"],
  v2_runtime_model_not_enabled: ["model", "reload"],
  v2_runtime_model_set_invalid: ["model", "reload"],
  v2_request_too_large: ["tooLarge", "retry"],
  v2_payload_too_large: ["tooLarge", "retry"],
  v2_record_too_large: ["tooLarge", "retry"],
  v2_catalog_too_large: ["tooLarge", "retry"],
  v2_body_version_too_large: ["tooLarge", "retry"],
  v2_storage_exceeded: ["storage", "retry"],
  v2_payload_unavailable: ["content", "retry"],
  v2_payload_not_on_device: ["notHere", "retry"],
  v2_egress_exceeded: ["storage", "retry"],
};

// Codes that say an answer of the service did not hold what this client
// checks for: nothing was stored, and a later answer may well be right.
const ANSWER_CODE = /^v2_(invalid_|bootstrap_|pull_|heads_|handoff_|fact_|non_json|response_too_large|undelivered_|cursor_beyond|.*_mismatch$)/;

const BUSY = new Set(["v2_sync_rate_limited", "v2_client_cooldown", "account_lifecycle_pending"]);

// The sentence and action of a code this client knows, or nothing.
function knownFailure(code: string): SyncFailure | null {
  const halt = workspaceHalt(code);
  if (halt) return { code, text: halt.summary, action: halt.action };
  if (BUSY.has(code)) return { code, text: SYNC_BUSY_TEXT, action: "retry" };
  const known = BY_CODE[code];
  return known ? { code, text: text[known[0]], action: known[1] } : null;
}

export function syncFailureOf(code: string): SyncFailure {
  return knownFailure(code)
    ?? (ANSWER_CODE.test(code) ? { code, text: text.answer, action: "retry" } : { code, text: SYNC_FALLBACK_TEXT, action: "retry" });
}

// The failure of an error the sync layer threw: its code, or for a fetch
// that never reached the service, the network's. Where this client has no
// sentence of its own for the code, a message written for people (a
// sentence, not a code or a trace) is shown as it is.
export function syncFailure(e: unknown): SyncFailure {
  const network = isNetworkFailure(e, true);
  const code = codeOf(e) ?? (network ? "v2_network_failed" : "v2_sync_failed");
  const known = knownFailure(code);
  if (known) return known;
  const message = e instanceof Error ? e.message : typeof (e as { message?: unknown })?.message === "string" ? String((e as { message: string }).message) : "";
  if (!network && /^[A-Z][^\n]{0,300}[.!?]$/.test(message)) return { code, text: message, action: "retry" };
  return syncFailureOf(code);
}
