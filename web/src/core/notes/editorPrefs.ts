// The note editor's preferences as the user's settings keep them (under
// "editor"): font, size, line height, content width and alignment. A stored
// value of the wrong type or out of range reads as its default. The editor
// and the assistant's settings tools read them alike.
import type { Rec } from "../model/records";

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
