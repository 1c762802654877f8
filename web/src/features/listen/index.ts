// Listen: the audio library and podcasts.
import { Headphones } from "lucide-solid";
import { defineArea } from "../../core/feature";
import { pageSlice } from "../../core/pageState";
import { goTo } from "../../core/router/shortcuts";
import { accountScopedKey } from "../../core/storage/keys";
import { notAvailableYet } from "../../ui/placeholders";

export const LEGACY_AUDIO_PLAYBACK_KEY = "fg:audio-unified";
export const AUDIO_PLAYBACK_RESUME_KEY_PREFIX = "fg:audio-unified:resume:";
export const AUDIO_PLAYBACK_DEVICE_PREFS_KEY = "fg:audio-unified:prefs";
// Desktop windows tell each other that a player started.
export const AUDIO_PLAYING_CHANNEL = "fg-audio-playing";

export function audioPlaybackResumeKey(accountId: string | null | undefined): string {
  return accountScopedKey(AUDIO_PLAYBACK_RESUME_KEY_PREFIX, accountId);
}

export const listenState = pageSlice("listen", () => ({
  activeTab: "library", selectedPlaylistTagId: null as string | null, selectedPodcastId: null as string | null,
}));

export default defineArea({
  id: "listen",
  routes: [
    { path: "/listen", view: "Listen", title: "Listen", load: notAvailableYet,
      collections: ["files", "tags", "userSettings", "subscriptions", "subscriptionItems"] },
    { path: "/sounds", view: "redirect", redirect: () => "/listen" },
  ],
  navigation: [{ id: "listen", label: "Listen", href: "/listen", icon: Headphones, hiddenByDefault: true }],
  shortcuts: [goTo("nav-listen", "g l", "Go to Listen", "/listen")],
  pageState: listenState,
  storage: {
    names: [LEGACY_AUDIO_PLAYBACK_KEY, AUDIO_PLAYBACK_RESUME_KEY_PREFIX, AUDIO_PLAYBACK_DEVICE_PREFS_KEY, AUDIO_PLAYING_CHANNEL],
    purge: [{ step: "accountScopedReview", local: [LEGACY_AUDIO_PLAYBACK_KEY], localPrefixes: [AUDIO_PLAYBACK_RESUME_KEY_PREFIX] }],
  },
});
