// Listen: the audio library and player, voice memos, mixes, playlists,
// podcasts and soundscapes; and the audio File pages.
import { Headphones } from "lucide-solid";
import { defineArea } from "../../core/feature";
import { listenState } from "./state";
import { goTo } from "../../core/router/shortcuts";
import { COMMON_COLLECTIONS } from "../../core/collections";
import { listenSlice } from "../../core/data/listen";
import { AUDIO_PLAYBACK_DEVICE_PREFS_KEY, AUDIO_PLAYBACK_RESUME_KEY_PREFIX, AUDIO_PLAYING_CHANNEL, LEGACY_AUDIO_PLAYBACK_KEY } from "./keys";

export { audioPlaybackResumeKey, AUDIO_PLAYBACK_DEVICE_PREFS_KEY, AUDIO_PLAYBACK_RESUME_KEY_PREFIX, AUDIO_PLAYING_CHANNEL, LEGACY_AUDIO_PLAYBACK_KEY } from "./keys";

export { listenState };

export default defineArea({
  id: "listen",
  data: [listenSlice],
  routes: [
    { path: "/listen", view: "Listen", title: "Listen", load: () => import("./ListenView"),
      collections: ["files", "tags", "folders", "media", "userSettings", "subscriptions", "subscriptionItems"] },
    { path: "/sounds", view: "redirect", redirect: () => "/listen" },
    { path: "/audio/:id", view: "AudioNote", title: "Audio note", load: () => import("./AudioView"),
      collections: [...COMMON_COLLECTIONS, "media", "userSettings"] },
  ],
  navigation: [{ id: "listen", label: "Listen", href: "/listen", icon: Headphones, hiddenByDefault: true }],
  shortcuts: [goTo("nav-listen", "g l", "Go to Listen", "/listen")],
  pageState: listenState,
  fileViews: ["audio"],
  storage: {
    names: [LEGACY_AUDIO_PLAYBACK_KEY, AUDIO_PLAYBACK_RESUME_KEY_PREFIX, AUDIO_PLAYBACK_DEVICE_PREFS_KEY, AUDIO_PLAYING_CHANNEL],
    purge: [{ step: "accountScopedReview", local: [LEGACY_AUDIO_PLAYBACK_KEY], localPrefixes: [AUDIO_PLAYBACK_RESUME_KEY_PREFIX] }],
  },
});
