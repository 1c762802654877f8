// Global keyboard shortcuts: key sequences such as "g t" and chords such as
// shift+g. The application's own are below; the feature areas add theirs
// (features/registry.ts), each with what it does when pressed.
import { openInNewWindow } from "../../platform/bridge/windows";
import {
  NEW_NOTE_EVENT, QUICK_SEARCH_EVENT, TOGGLE_SIDEBAR_EVENT,
} from "../events";

export interface Shortcut {
  id: string;
  keys: string; // "g t" for a sequence, "shift+g" for a chord
  category: "navigation" | "scroll" | "creation" | "view" | "file";
  description: string;
  scope?: string;
}

export interface ShortcutLocation {
  path: string;
  search: string;
  hash: string;
}

// What a shortcut can do when it runs; one per workspace frame.
export interface ShortcutContext {
  location(): ShortcutLocation;
  navigate(to: string): void;
  // In-page event with an empty detail, for the views that listen.
  fire(event: string): void;
  scroller(): Element | null;
  // Kept for the life of the workspace frame (e.g. where a toggle returns).
  memory: Map<string, string>;
}

export interface GlobalShortcut extends Shortcut {
  run(ctx: ShortcutContext): void;
  // Offered only on the native desktop.
  nativeDesktopOnly?: boolean;
}

// Lists handle these themselves; the frame only keeps the key from the page.
const byList = () => undefined;

export const CORE_SHORTCUTS: readonly GlobalShortcut[] = ([
  fires("quick-search", "/", "navigation", "Search", QUICK_SEARCH_EVENT),
  { id: "scroll-top", keys: "g g", category: "scroll", description: "Scroll to the top", run: (c) => c.scroller()?.scrollTo({ top: 0 }) },
  {
    id: "scroll-bottom", keys: "shift+g", category: "scroll", description: "Scroll to the bottom",
    run: (c) => { const el = c.scroller(); el?.scrollTo({ top: el.scrollHeight }); },
  },
  { id: "list-next", keys: "j", category: "navigation", description: "Next item in the list", run: byList },
  { id: "list-previous", keys: "k", category: "navigation", description: "Previous item in the list", run: byList },
  { id: "list-open", keys: "o", category: "navigation", description: "Open the highlighted item", run: byList },
  fires("new-file", "g n", "creation", "New file", NEW_NOTE_EVENT),
  fires("toggle-sidebar", ", b", "view", "Toggle sidebar", TOGGLE_SIDEBAR_EVENT),
  {
    id: "open-in-new-window", keys: "w n", category: "navigation", description: "Open in new window", nativeDesktopOnly: true,
    run: (c) => { const l = c.location(); void openInNewWindow(l.path + l.search); },
  },
] as GlobalShortcut[]).map((s) => ({ ...s, scope: "global" }));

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

// A shortcut that opens one address (given, or computed when pressed).
export function goTo(id: string, keys: string, description: string, to: string | (() => string)): GlobalShortcut {
  return { id, keys, category: "navigation", description, scope: "global", run: (c) => c.navigate(typeof to === "string" ? to : to()) };
}

// A shortcut that fires one in-page event for whichever view listens.
export function fires(id: string, keys: string, category: Shortcut["category"], description: string, event: string): GlobalShortcut {
  return { id, keys, category, description, scope: "global", run: (c) => c.fire(event) };
}
