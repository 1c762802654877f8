// Names of everything the front end keeps in page storage, and the purge at
// sign-out. Builds written separately find each other's data by these names.
import { keysOf, localArea, removeFrom, sessionArea, type StorageLike } from "../../platform/storage";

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
export const NATIVE_AUTH_DELIVERY_KEY = "fg_native_auth_delivery";
export const OAUTH_CODE_VERIFIER_KEY = "fg_oauth_cv";
export const CALENDAR_OAUTH_STATE_KEY = "fg:calendar-oauth-v2";
export const REALTIME_TAB_KEY = "fg.realtime.tab";

export const HAS_ONBOARDED_KEY = "fg_has_onboarded";
export const ACCOUNT_PROMPT_DISMISSED_KEY = "fg_account_prompt_dismissed";
export const LEGACY_ACCOUNT_DECIDED_KEY = "fg_account_decided";
export const ORIENTATION_SEEN_KEY = "fg_orientation_seen";
export const USER_NAME_KEY = "fg_user_name";
export const USE_CASE_KEY = "fg_use_case";
export const DEVICE_STRATEGY_SEEN_KEY = "fg_device_strategy_seen";
export const LEGACY_IDENTITY_KEYS = ["fg_profile_first_name", "fg_profile_last_name", "ferngrove_display_name", "fg_user_name"] as const;

export const LEGACY_AUDIO_PLAYBACK_KEY = "fg:audio-unified";
export const ACCOUNT_SCOPED_REVIEW_KEYS = ["fg_connect_labels", "fg_read_receipts_enabled", LEGACY_AUDIO_PLAYBACK_KEY] as const;
export const AUDIO_PLAYBACK_RESUME_KEY_PREFIX = "fg:audio-unified:resume:";
export const FILE_VIEW_STATE_KEY_PREFIX = "fg:file-view:";
export const ACCOUNT_SCOPED_KEY_PREFIXES = [AUDIO_PLAYBACK_RESUME_KEY_PREFIX, FILE_VIEW_STATE_KEY_PREFIX] as const;

export const LABS_KEY = "fg:labs";
export const THEME_PREFS_KEY = "ferngrove_theme_prefs";
export const THEME_CACHE_KEY = "ferngrove_theme_cache";
export const SPEECH_MODEL_KEY = "ferngrove_speech_model";
export const BIOMETRIC_ENABLED_KEY = "ferngrove_biometric_enabled";
export const DEVICE_FINGERPRINT_KEY = "ferngrove_device_fingerprint";
export const SYNC_URL_KEY = "ferngrove_sync_url";
export const AUDIO_PLAYBACK_DEVICE_PREFS_KEY = "fg:audio-unified:prefs";
export const NOTIFICATION_PREFS_KEY = "fg_notification_prefs";
export const NOTIFICATION_PREFS_DEFAULTS = {
  prompted: false, calendar: true, messages: true, timer: true, connect: true, timeline: true, comments: true,
} as const;

export const LEGACY_ORU_MESSAGES_KEY = "ferngrove_oru_messages";
export const LEGACY_INTEGRATION_KEYS = ["fg:discover:tmdb-key", "fg:discover:letterboxd:config"] as const;

export const WHISPER_MODELS_DB = "ferngrove_whisper_models";
export const ORU_BACKGROUND_TITLES_LOCK = "fg-oru-background-titles";
export const AUDIO_PLAYING_CHANNEL = "fg-audio-playing";

// In-page events.
export const OPEN_ROUTE_EVENT = "fg:open-route";
export const QUICK_SEARCH_EVENT = "fg:quick-search";
export const NEW_NOTE_EVENT = "fg:new-note";
export const ORU_CAPTURE_EVENT = "fg:oru-capture";
export const TOGGLE_ORU_EVENT = "fg:toggle-oru";
export const TOGGLE_SIDEBAR_EVENT = "fg:toggle-sidebar";
export const FILE_RESTORED_EVENT = "fg:file-restored";

function scopeSuffix(accountId: string | null | undefined): string {
  return accountId ? `account:${encodeURIComponent(accountId)}` : "anonymous";
}

export function audioPlaybackResumeKey(accountId: string | null | undefined): string {
  return AUDIO_PLAYBACK_RESUME_KEY_PREFIX + scopeSuffix(accountId);
}

export function fileViewStateKey(accountId: string | null | undefined): string {
  return FILE_VIEW_STATE_KEY_PREFIX + scopeSuffix(accountId);
}

const FILENAME_SAFE = /^[A-Za-z0-9][A-Za-z0-9_.-]{0,47}$/;

export function recordStoreName(accountId: string, generation: string): string {
  for (const [what, value] of [["account", accountId], ["generation", generation]] as const) {
    if (!FILENAME_SAFE.test(value) || value.includes("..")) throw new Error(`v2_backend_${what}_not_filename_safe`);
  }
  return `fgv2.${accountId.length}.${accountId}.${generation.length}.${generation}`;
}

export function authSessionLockName(deviceFingerprint: string): string {
  return `ferngrove-auth-session:${deviceFingerprint}`;
}

export function catalogChannelName(accountId: string, generation: string, writerId: string): string {
  return `fg-v2-catalog:${accountId}:${generation}:${writerId}`;
}

export interface PurgeOptions {
  sessionCredentials?: boolean;
  vaultSession?: boolean;
  oruMessages?: boolean;
  legacyIdentity?: boolean;
  accountScopedReview?: boolean;
  legacyIntegrationLocal?: boolean;
  onboarding?: boolean;
  extraLocalKeys?: readonly string[];
  extraSessionKeys?: readonly string[];
  local?: StorageLike;
  session?: StorageLike;
}

export function purgeDeviceAccountState(options: PurgeOptions = {}): { localKeys: string[]; sessionKeys: string[] } {
  const local = options.local ?? localArea();
  const session = options.session ?? sessionArea();
  const localKeys: string[] = [];
  const sessionKeys: string[] = [];
  const dropLocal = (key: string) => { if (removeFrom(local, key)) localKeys.push(key); };
  const dropSession = (key: string) => { if (removeFrom(session, key)) sessionKeys.push(key); };
  if (options.sessionCredentials ?? true) SESSION_CREDENTIAL_KEYS.forEach(dropLocal);
  if (options.vaultSession ?? true) SESSION_STORAGE_VAULT_KEYS.forEach(dropSession);
  if (options.oruMessages ?? true) dropLocal(LEGACY_ORU_MESSAGES_KEY);
  if (options.legacyIdentity ?? true) LEGACY_IDENTITY_KEYS.forEach(dropLocal);
  if (options.accountScopedReview ?? true) {
    ACCOUNT_SCOPED_REVIEW_KEYS.forEach(dropLocal);
    keysOf(local)
      .filter((k) => ACCOUNT_SCOPED_KEY_PREFIXES.some((p) => k.startsWith(p)))
      .forEach(dropLocal);
  }
  if (options.legacyIntegrationLocal ?? true) LEGACY_INTEGRATION_KEYS.forEach(dropLocal);
  if (options.onboarding ?? false) [ORIENTATION_SEEN_KEY, ACCOUNT_PROMPT_DISMISSED_KEY, LEGACY_ACCOUNT_DECIDED_KEY].forEach(dropLocal);
  (options.extraLocalKeys ?? []).forEach(dropLocal);
  (options.extraSessionKeys ?? []).forEach(dropSession);
  return { localKeys, sessionKeys };
}
