// "Show Oru": the floating button over every screen, on unless turned off,
// toggled from Settings and with Ctrl+P; the frame's button listens. "Hide
// Oru in focus mode" (on unless turned off) takes it away while a file is
// in focus mode.
export const SHOW_ORU_KEY = "fg_oru_show";
export const SHOW_ORU_CHANGED = "fg:oru-shown";

export const isOruShown = () => localStorage.getItem(SHOW_ORU_KEY) !== "0";
export function setOruShown(on: boolean) {
  localStorage.setItem(SHOW_ORU_KEY, on ? "1" : "0");
  window.dispatchEvent(new CustomEvent(SHOW_ORU_CHANGED));
}

export const HIDE_IN_FOCUS_KEY = "fg_oru_hide_in_focus";
export const HIDE_IN_FOCUS_NOTE = "Oru steps out while a file is in focus mode and returns when you leave it";
export const isHiddenInFocus = () => localStorage.getItem(HIDE_IN_FOCUS_KEY) !== "0";
export function setHiddenInFocus(on: boolean) {
  localStorage.setItem(HIDE_IN_FOCUS_KEY, on ? "1" : "0");
  window.dispatchEvent(new CustomEvent(SHOW_ORU_CHANGED));
}
