// The editor preferences from the user's settings, as the note view
// styles itself with them (core/notes/editorPrefs.ts reads them).
import { DEFAULT_PREFS, readEditorPrefs, type EditorPrefs } from "../../core/notes/editorPrefs";

export { DEFAULT_PREFS, readEditorPrefs, type EditorPrefs };

export const PREFS_FAILED = "Could not load editor preferences.";

export function prefsStyle(p: EditorPrefs): Record<string, string> {
  return {
    "--fg-note-font": p.fontFamily, "--fg-note-size": `${p.fontSize}px`, "--fg-note-line": String(p.lineHeight),
    "--fg-note-width": `${p.contentWidth}px`, "--fg-note-align": p.align === "center" ? "auto" : "0",
  };
}
