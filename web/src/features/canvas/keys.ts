// The Canvas screen's local-storage names (kept at sign-out: preferences of
// the device).
import type { Sloppiness } from "../../ui/drawing/elements";

export const SLOPPINESS_KEY = "fg:drawing:default-sloppiness";
export const RECENT_COLOURS_KEY = "fg:drawing-recent-colors";

// The wobble new shapes get on this device ("Slight" unless chosen).
export function defaultSloppiness(): Sloppiness {
  let v: string | null = null;
  try {
    v = localStorage.getItem(SLOPPINESS_KEY);
  } catch {
    // Storage refused: the default.
  }
  return v === "0" ? 0 : v === "2" ? 2 : 1;
}
