// The Slides screen's local-storage names (kept at sign-out: preferences of
// the device).
export const NOTES_OPEN_KEY = "fg.slides.notes-open";
export const PROPERTIES_PANEL_KEY = "fg:slides:properties-panel";
export const EXACT_TIMING_KEY = "fg:slides:exact-timing";
