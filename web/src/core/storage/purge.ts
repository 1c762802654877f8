// The purge at sign-out: the application's own session, vault and identity
// keys, and the keys each feature area lists for one of the steps below.
import { keysOf, localArea, removeFrom, sessionArea, type StorageLike } from "../../platform/storage";
import {
  ACCOUNT_PROMPT_DISMISSED_KEY, FILE_VIEW_STATE_KEY_PREFIX, LEGACY_ACCOUNT_DECIDED_KEY, LEGACY_IDENTITY_KEYS,
  LEGACY_INTEGRATION_KEYS, ORIENTATION_SEEN_KEY, SESSION_CREDENTIAL_KEYS, SESSION_STORAGE_VAULT_KEYS,
} from "./keys";

// The purge steps at sign-out that areas add keys to (the others remove the
// application's own session, vault and identity keys).
export type PurgeStep = "oruMessages" | "accountScopedReview";

export interface AreaStorage {
  // Every storage name the area keeps (local and session storage keys, key
  // prefixes, databases, channels, locks), so that no two areas pick one.
  names: readonly string[];
  // What sign-out removes from local storage, in the purge step given.
  purge?: readonly { step: PurgeStep; local?: readonly string[]; localPrefixes?: readonly string[] }[];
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
  // The storage of the installed feature areas.
  areas: readonly (AreaStorage | undefined)[];
  local?: StorageLike;
  session?: StorageLike;
}

function areaPurge(areas: readonly (AreaStorage | undefined)[], step: PurgeStep) {
  const entries = areas.flatMap((a) => (a?.purge ?? []).filter((p) => p.step === step));
  return { keys: entries.flatMap((p) => p.local ?? []), prefixes: entries.flatMap((p) => p.localPrefixes ?? []) };
}

export function purgeDeviceAccountState(options: PurgeOptions): { localKeys: string[]; sessionKeys: string[] } {
  const local = options.local ?? localArea();
  const session = options.session ?? sessionArea();
  const areas = options.areas;
  const localKeys: string[] = [];
  const sessionKeys: string[] = [];
  const dropLocal = (key: string) => { if (removeFrom(local, key)) localKeys.push(key); };
  const dropSession = (key: string) => { if (removeFrom(session, key)) sessionKeys.push(key); };
  if (options.sessionCredentials ?? true) SESSION_CREDENTIAL_KEYS.forEach(dropLocal);
  if (options.vaultSession ?? true) SESSION_STORAGE_VAULT_KEYS.forEach(dropSession);
  if (options.oruMessages ?? true) areaPurge(areas, "oruMessages").keys.forEach(dropLocal);
  if (options.legacyIdentity ?? true) LEGACY_IDENTITY_KEYS.forEach(dropLocal);
  if (options.accountScopedReview ?? true) {
    const { keys, prefixes } = areaPurge(areas, "accountScopedReview");
    keys.forEach(dropLocal);
    prefixes.push(FILE_VIEW_STATE_KEY_PREFIX);
    keysOf(local).filter((k) => prefixes.some((p) => k.startsWith(p))).forEach(dropLocal);
  }
  if (options.legacyIntegrationLocal ?? true) LEGACY_INTEGRATION_KEYS.forEach(dropLocal);
  if (options.onboarding ?? false) [ORIENTATION_SEEN_KEY, ACCOUNT_PROMPT_DISMISSED_KEY, LEGACY_ACCOUNT_DECIDED_KEY].forEach(dropLocal);
  (options.extraLocalKeys ?? []).forEach(dropLocal);
  (options.extraSessionKeys ?? []).forEach(dropSession);
  return { localKeys, sessionKeys };
}
