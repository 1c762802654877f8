// The editor preferences from the user's settings: font, size, line height,
// content width and alignment. A stored value of the wrong type or out of
// range reads as its default.
import type { Rec } from "../../core/model/records";

export const PREFS_FAILED = "Could not load editor preferences.";

export interface EditorPrefs {
  fontFamily: string;
  fontSize: number;
  lineHeight: number;
  contentWidth: number;
  align: "left" | "center";
}

export const DEFAULT_PREFS: EditorPrefs = { fontFamily: "inherit", fontSize: 16, lineHeight: 1.6, contentWidth: 820, align: "left" };

const within = (v: unknown, lo: number, hi: number, d: number) => (typeof v === "number" && Number.isFinite(v) && v >= lo && v <= hi ? v : d);
// A font list of names, quotes, commas and blanks only: it goes into a style.
const FONT = /^[\p{L}\p{N} ,'"-]{1,200}$/u;

export function readEditorPrefs(stored: Rec): EditorPrefs {
  const e = stored.editor && typeof stored.editor === "object" && !Array.isArray(stored.editor) ? (stored.editor as Rec) : {};
  return {
    fontFamily: typeof e.fontFamily === "string" && FONT.test(e.fontFamily) ? e.fontFamily : DEFAULT_PREFS.fontFamily,
    fontSize: within(e.fontSize, 10, 32, DEFAULT_PREFS.fontSize),
    lineHeight: within(e.lineHeight, 1, 3, DEFAULT_PREFS.lineHeight),
    contentWidth: within(e.contentWidth, 400, 2000, DEFAULT_PREFS.contentWidth),
    align: e.align === "center" ? "center" : "left",
  };
}

export function prefsStyle(p: EditorPrefs): Record<string, string> {
  return {
    "--fg-note-font": p.fontFamily, "--fg-note-size": `${p.fontSize}px`, "--fg-note-line": String(p.lineHeight),
    "--fg-note-width": `${p.contentWidth}px`, "--fg-note-align": p.align === "center" ? "auto" : "0",
  };
}
