// "Show Oru": the floating button over every screen, on unless turned off,
// toggled from Settings and with Ctrl+P; the frame's button listens.
export const SHOW_ORU_KEY = "fg_oru_show";
export const SHOW_ORU_CHANGED = "fg:oru-shown";

export const isOruShown = () => localStorage.getItem(SHOW_ORU_KEY) !== "0";
export function setOruShown(on: boolean) {
  localStorage.setItem(SHOW_ORU_KEY, on ? "1" : "0");
  window.dispatchEvent(new CustomEvent(SHOW_ORU_CHANGED));
}
