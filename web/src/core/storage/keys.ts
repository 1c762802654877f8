// Names of what the application itself keeps in page storage. Builds
// written separately find each other's data by these names. A feature area's
// own names live in its index.ts (`storage`); what sign-out removes is
// purge.ts.
import {
  LABS_KEY, NATIVE_AUTH_DELIVERY_KEY, CHUNK_RELOAD_COUNT_KEY, SPEECH_MODEL_KEY, SPEECH_MODEL_BASE_URL_KEY,
  SPEECH_MODEL_DIGESTS_KEY, BIOMETRIC_ENABLED_KEY,
} from "../../platform/keys";

export {
  LABS_KEY, NATIVE_AUTH_DELIVERY_KEY, CHUNK_RELOAD_COUNT_KEY, SPEECH_MODEL_KEY, SPEECH_MODEL_BASE_URL_KEY,
  SPEECH_MODEL_DIGESTS_KEY, BIOMETRIC_ENABLED_KEY,
};

export const SESSION_ACCOUNT_ID_KEY = "ferngrove_session_account_id";
export const SESSION_ACCESS_EXPIRES_AT_KEY = "ferngrove_session_access_expires_at";
export const SESSION_REFRESH_GENERATION_KEY = "ferngrove_session_refresh_generation";
export const SESSION_REFRESH_SUPERSEDED_GENERATION_KEY = "ferngrove_session_refresh_superseded_generation";
export const SYNC_ENABLED_KEY = "ferngrove_sync_enabled";
export const SYNC_DEVICE_ID_KEY = "ferngrove_sync_device_id";
export const SYNC_DEVICE_NAME_KEY = "ferngrove_sync_device_name";
export const SYNC_SERVER_URL_KEY = "ferngrove_sync_server_url";
export const FETCH_PROXY_SESSION_KEY = "fg:fetch-proxy:session";
export const FETCH_PROXY_TICKETS_KEY = "fg:fetch-proxy:tickets";
export const SESSION_CREDENTIAL_KEYS = [
  SESSION_ACCOUNT_ID_KEY,
  SESSION_ACCESS_EXPIRES_AT_KEY,
  SESSION_REFRESH_GENERATION_KEY,
  SESSION_REFRESH_SUPERSEDED_GENERATION_KEY,
  SYNC_ENABLED_KEY,
  SYNC_DEVICE_ID_KEY,
  SYNC_DEVICE_NAME_KEY,
  SYNC_SERVER_URL_KEY,
  FETCH_PROXY_SESSION_KEY,
  FETCH_PROXY_TICKETS_KEY,
] as const;

export const AUTH_SESSION_SECRET_NAME = "ferngrove.auth.session";

export const VAULT_SESSION_KEY = "ferngrove_vault_unlocked";
export const VAULT_KEY_CACHE = "ferngrove_vault_key";
export const SESSION_STORAGE_VAULT_KEYS = [VAULT_SESSION_KEY, VAULT_KEY_CACHE] as const;
export const OAUTH_CODE_VERIFIER_KEY = "fg_oauth_cv";
export const REALTIME_TAB_KEY = "fg.realtime.tab";

export const HAS_ONBOARDED_KEY = "fg_has_onboarded";
export const ACCOUNT_PROMPT_DISMISSED_KEY = "fg_account_prompt_dismissed";
export const LEGACY_ACCOUNT_DECIDED_KEY = "fg_account_decided";
export const ORIENTATION_SEEN_KEY = "fg_orientation_seen";
export const USER_NAME_KEY = "fg_user_name";
export const USE_CASE_KEY = "fg_use_case";
export const DEVICE_STRATEGY_SEEN_KEY = "fg_device_strategy_seen";
export const LEGACY_IDENTITY_KEYS = ["fg_profile_first_name", "fg_profile_last_name", "ferngrove_display_name", "fg_user_name"] as const;

export const THEME_PREFS_KEY = "ferngrove_theme_prefs";
export const THEME_CACHE_KEY = "ferngrove_theme_cache";
export const DEVICE_FINGERPRINT_KEY = "ferngrove_device_fingerprint";
export const SYNC_URL_KEY = "ferngrove_sync_url";
export const NOTIFICATION_PREFS_KEY = "fg_notification_prefs";
export const NOTIFICATION_PREFS_DEFAULTS = {
  prompted: false, calendar: true, messages: true, timer: true, connect: true, timeline: true, comments: true,
} as const;

export const LEGACY_INTEGRATION_KEYS = ["fg:discover:tmdb-key", "fg:discover:letterboxd:config"] as const;

export const WHISPER_MODELS_DB = "ferngrove_whisper_models";

// Per-account view state of the file views, which several areas share.
export const FILE_VIEW_STATE_KEY_PREFIX = "fg:file-view:";

// A key of one account's (or, signed out, the anonymous) state: the prefix,
// then "account:" and the percent-encoded id, or "anonymous".
export function accountScopedKey(prefix: string, accountId: string | null | undefined): string {
  return prefix + (accountId ? `account:${encodeURIComponent(accountId)}` : "anonymous");
}

export function fileViewStateKey(accountId: string | null | undefined): string {
  return accountScopedKey(FILE_VIEW_STATE_KEY_PREFIX, accountId);
}

const FILENAME_SAFE = /^[A-Za-z0-9][A-Za-z0-9_.-]{0,47}$/;

export function recordStoreName(accountId: string, generation: string): string {
  for (const [what, value] of [["account", accountId], ["generation", generation]] as const) {
    if (!FILENAME_SAFE.test(value) || value.includes("..")) throw new Error(`v2_backend_${what}_not_filename_safe`);
  }
  return `fgv2.${accountId.length}.${accountId}.${generation.length}.${generation}`;
}

// The version-1 databases of an account (or of the device without one),
// named only to inspect and set aside what an earlier version left.
export interface LegacyDatabaseNames {
  main: string;
  scaffold: string;
  queue: string;
  queueClocks: string;
}

export function legacyDatabaseNames(accountId: string | null | undefined): LegacyDatabaseNames {
  const main = accountId ? `ferngrove_acct_${accountId}` : "ferngrove_local";
  const scaffold = `${main}_scaffold`;
  const queue = `ferngrove-sync-queue:${scaffold}`;
  return { main, scaffold, queue, queueClocks: `${queue}:device-clocks` };
}

export function authSessionLockName(deviceFingerprint: string): string {
  return `ferngrove-auth-session:${deviceFingerprint}`;
}

export function catalogChannelName(accountId: string, generation: string, writerId: string): string {
  return `fg-v2-catalog:${accountId}:${generation}:${writerId}`;
}

// Per account: the generation this device was admitted to, and the account's
// wrapped key record, kept so that the vault unlocks while the service is out
// of reach. Both are removed at sign-out.
export const ADMITTED_GENERATION_KEY_PREFIX = "fg.v2.admitted-generation:";
export const VAULT_WRAPPED_KEYS_PREFIX = "fg.vault.wrapped-keys:";
export const admittedGenerationKey = (accountId: string) => ADMITTED_GENERATION_KEY_PREFIX + accountId;
export const vaultWrappedKeysKey = (accountId: string) => VAULT_WRAPPED_KEYS_PREFIX + accountId;
export const PUSH_DEVICE_ID_KEY = "fg_push_device_id";
export const PUSH_NATIVE_KEY = "fg_push_native";
