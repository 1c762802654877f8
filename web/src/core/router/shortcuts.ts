// Global keyboard shortcuts: key sequences such as "g t" and chords such as
// shift+g.
export interface Shortcut {
  id: string;
  keys: string; // "g t" for a sequence, "shift+g" for a chord
  category: "navigation" | "scroll" | "creation" | "view" | "file";
  description: string;
  scope?: string;
}

export const GLOBAL_SHORTCUTS: Shortcut[] = [
  { id: "quick-search", keys: "/", category: "navigation", description: "Search" },
  { id: "scroll-top", keys: "g g", category: "scroll", description: "Scroll to the top" },
  { id: "scroll-bottom", keys: "shift+g", category: "scroll", description: "Scroll to the bottom" },
  { id: "list-next", keys: "j", category: "navigation", description: "Next item in the list" },
  { id: "list-previous", keys: "k", category: "navigation", description: "Previous item in the list" },
  { id: "list-open", keys: "o", category: "navigation", description: "Open the highlighted item" },
  { id: "nav-tasks", keys: "g t", category: "navigation", description: "Go to Tasks" },
  { id: "nav-calendar", keys: "g c", category: "navigation", description: "Go to Calendar" },
  { id: "nav-journal", keys: "g j", category: "navigation", description: "Go to today" },
  { id: "nav-desk", keys: "g d", category: "navigation", description: "Go to Desk" },
  { id: "nav-connect", keys: "g k", category: "navigation", description: "Go to Connect" },
  { id: "nav-listen", keys: "g l", category: "navigation", description: "Go to Listen" },
  { id: "toggle-settings", keys: "g s", category: "navigation", description: "Settings" },
  { id: "new-file", keys: "g n", category: "creation", description: "New file" },
  { id: "oru-capture", keys: ", c", category: "creation", description: "Quick capture" },
  { id: "oru-chat", keys: ", p", category: "navigation", description: "Toggle Oru chat" },
  { id: "toggle-sidebar", keys: ", b", category: "view", description: "Toggle sidebar" },
].map((s) => ({ ...s, scope: "global" }) as Shortcut);

export const OPEN_IN_NEW_WINDOW_SHORTCUT: Shortcut = { id: "open-in-new-window", keys: "w n", category: "navigation", description: "Open in new window", scope: "global" };

export const FILE_SHORTCUTS: Shortcut[] = ([
  ["e", "export", "Export…"], ["s", "share", "Share file…"], ["c", "send-copy", "Send a copy…"], ["a", "template", "Save as template"],
  ["h", "history", "Version history"], ["d", "trash", "Move to trash…"], ["m", "move", "Move to folder…"], ["t", "tags", "Tags…"],
  ["f", "focus", "Focus"], [",", "settings", "File settings…"],
] as const).map(([k, action, description]) => ({ id: `file-${action}`, keys: `. ${k}`, category: "file" as const, description }));

export const SEQUENCE_TIMEOUT_MS = 1_000;

export interface KeyInput {
  key: string;
  shiftKey?: boolean;
  ctrlKey?: boolean;
  altKey?: boolean;
  metaKey?: boolean;
  editable: boolean; // the target is a text input, text area or editable element
}

function chordOf(k: KeyInput): string | null {
  if (!(k.shiftKey || k.ctrlKey || k.altKey || k.metaKey) || k.key.length !== 1 || !/[a-z]/i.test(k.key)) return null;
  const mods = [k.ctrlKey && "ctrl", k.altKey && "alt", k.metaKey && "meta", k.shiftKey && "shift"].filter(Boolean);
  return [...mods, k.key.toLowerCase()].join("+");
}

// The pending keys of a sequence and the matching of each key press.
// Returns the shortcut id to run, "consumed" while a prefix waits, or null.
export class SequenceMatcher {
  private pending: string[] = [];
  private lastAt = 0;
  constructor(private readonly shortcuts: Shortcut[], private readonly now: () => number = () => Date.now()) {}

  press(k: KeyInput): string | "consumed" | null {
    const chord = chordOf(k);
    if (chord) {
      const hit = this.shortcuts.find((s) => s.keys === chord);
      if (hit) { this.pending = []; return hit.id; }
    }
    if (k.editable) return null;
    if (k.key === "Escape") { this.pending = []; return null; }
    if (k.ctrlKey || k.altKey || k.metaKey || k.key.length !== 1) return null;
    if (this.pending.length && this.now() - this.lastAt > SEQUENCE_TIMEOUT_MS) this.pending = [];
    const tryKeys = (keys: string[]): string | "consumed" | null => {
      const text = keys.join(" ");
      const full = this.shortcuts.find((s) => s.keys === text);
      if (full) { this.pending = []; return full.id; }
      if (this.shortcuts.some((s) => s.keys.startsWith(text + " "))) {
        this.pending = keys;
        this.lastAt = this.now();
        return "consumed";
      }
      return null;
    };
    const key = k.key;
    const r = tryKeys([...this.pending, key]);
    if (r !== null) return r;
    if (this.pending.length) {
      this.pending = [];
      const alone = tryKeys([key]);
      if (alone !== null) return alone;
    }
    this.pending = [];
    return null;
  }
}

export function todayIso(d = new Date()): string {
  const p = (n: number, w: number) => String(n).padStart(w, "0");
  return `${p(d.getFullYear(), 4)}-${p(d.getMonth() + 1, 2)}-${p(d.getDate(), 2)}`;
}

export function isSettingsPath(path: string): boolean {
  return path === "/settings" || path.startsWith("/settings/") || path.startsWith("/settings?");
}
