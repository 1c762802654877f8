// The Canvas screen's local-storage names (kept at sign-out: preferences of
// the device).
export const SLOPPINESS_KEY = "fg:drawing:default-sloppiness";
export const RECENT_COLOURS_KEY = "fg:drawing-recent-colors";
