// Listen's storage names.
import { accountScopedKey } from "../../core/storage/keys";

export const LEGACY_AUDIO_PLAYBACK_KEY = "fg:audio-unified";
export const AUDIO_PLAYBACK_RESUME_KEY_PREFIX = "fg:audio-unified:resume:";
export const AUDIO_PLAYBACK_DEVICE_PREFS_KEY = "fg:audio-unified:prefs";
// Desktop windows tell each other that a player started.
export const AUDIO_PLAYING_CHANNEL = "fg-audio-playing";

export function audioPlaybackResumeKey(accountId: string | null | undefined): string {
  return accountScopedKey(AUDIO_PLAYBACK_RESUME_KEY_PREFIX, accountId);
}
