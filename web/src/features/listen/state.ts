// What Listen keeps of its page while the app runs: the tab, the playlist
// and the show chosen.
import { pageSlice } from "../../core/pageState";

export const listenState = pageSlice("listen", () => ({
  activeTab: "library", selectedPlaylistTagId: null as string | null, selectedPodcastId: null as string | null,
}));
