// Applies the chosen colour mode to the page: the root element's "dark"
// class and colour variables, a short transition, then the window's own
// theme so the title bar follows.
import { readLocal, removeLocal, writeLocal } from "../../platform/storage";
import { THEME_CACHE_KEY, THEME_PREFS_KEY } from "../storage/keys";
import { DEFAULT_THEME_MODE, cssVariable, isThemeMode, nextThemeMode, readCustomThemes, themeFor, type CustomThemes, type Theme, type ThemeGroup, type ThemeMode } from "./themes";

export const THEME_SWITCHING_CLASS = "theme-switching";
export const THEME_SWITCH_MS = 240;
export const COLOR_SCHEME_QUERY = "(prefers-color-scheme: dark)";
export const REDUCED_MOTION_QUERY = "(prefers-reduced-motion: reduce)";

export interface SchemeQuery {
  readonly matches: boolean;
  addEventListener(type: "change", listener: (e: { matches: boolean }) => void): void;
  removeEventListener(type: "change", listener: (e: { matches: boolean }) => void): void;
}

export interface ThemeRoot {
  classList: { toggle(name: string, force?: boolean): unknown; add(name: string): void; remove(name: string): void };
  style: { setProperty(name: string, value: string): void };
}

export interface ThemeEnvironment {
  root: ThemeRoot;
  readPref(): string | null;
  writePref(text: string): void;
  colorScheme?: SchemeQuery;
  reducedMotion(): boolean;
  startViewTransition?: (update: () => void) => { finished: Promise<unknown> };
  setTimeout(cb: () => void, ms: number): unknown;
  setWindowTheme(group: ThemeGroup): Promise<void>;
  // The custom themes chosen on this device ({light?, dark?} as JSON).
  readCache?(): string | null;
  writeCache?(text: string | null): void;
}

export interface ThemeState {
  mode: ThemeMode;
  theme: Theme;
  custom: CustomThemes;
}

// The stored preference is {mode}; anything else (missing, malformed, an
// unknown mode) reads as the default.
export function readThemeMode(text: string | null): ThemeMode {
  if (text === null) return DEFAULT_THEME_MODE;
  try {
    const v = JSON.parse(text) as { mode?: unknown } | null;
    return v && typeof v === "object" && isThemeMode(v.mode) ? v.mode : DEFAULT_THEME_MODE;
  } catch {
    return DEFAULT_THEME_MODE;
  }
}

export function writeThemeMode(mode: ThemeMode): string {
  return JSON.stringify({ mode });
}

export class ThemeController {
  private modeValue: ThemeMode;
  private systemDark: boolean;
  private current: Theme;
  private custom: CustomThemes;
  private change = 0;
  private listeners = new Set<(s: ThemeState) => void>();
  private readonly onScheme = (e: { matches: boolean }) => {
    this.systemDark = e.matches;
    if (this.modeValue === "system") void this.update();
  };

  // Settles once the window theme of the start has been set (or refused).
  readonly ready: Promise<void>;

  constructor(private readonly env: ThemeEnvironment) {
    this.modeValue = readThemeMode(env.readPref());
    this.systemDark = env.colorScheme?.matches ?? false;
    this.custom = readCustomThemes(env.readCache?.() ?? null);
    this.current = themeFor(this.modeValue, this.systemDark, this.custom);
    this.paint(this.current);
    env.colorScheme?.addEventListener("change", this.onScheme);
    this.ready = this.syncWindow(this.change);
  }

  get state(): ThemeState {
    return { mode: this.modeValue, theme: this.current, custom: this.custom };
  }

  // A theme of the user's own takes the place of the standard theme of its
  // group, and the mode turns to that group so it shows at once; null puts
  // both standard themes back.
  applyCustom(theme: Theme | null): Promise<void> {
    this.custom = theme ? { ...this.custom, [theme.group]: theme } : {};
    this.env.writeCache?.(Object.keys(this.custom).length ? JSON.stringify(this.custom) : null);
    if (!theme) return this.update();
    this.modeValue = theme.group;
    this.env.writePref(writeThemeMode(theme.group));
    return this.update();
  }

  // The standard theme of a group in place of a theme of the user's own,
  // the mode turned to that group.
  applyStandard(group: ThemeGroup): Promise<void> {
    const { [group]: _dropped, ...rest } = this.custom;
    this.custom = rest;
    this.env.writeCache?.(Object.keys(this.custom).length ? JSON.stringify(this.custom) : null);
    this.modeValue = group;
    this.env.writePref(writeThemeMode(group));
    return this.update();
  }

  subscribe(listener: (s: ThemeState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  setMode(mode: ThemeMode): Promise<void> {
    if (!isThemeMode(mode)) return Promise.resolve();
    this.modeValue = mode;
    this.env.writePref(writeThemeMode(mode));
    return this.update();
  }

  cycle(): Promise<void> {
    return this.setMode(nextThemeMode(this.modeValue));
  }

  dispose(): void {
    this.env.colorScheme?.removeEventListener("change", this.onScheme);
    this.listeners.clear();
  }

  private async update(): Promise<void> {
    const theme = themeFor(this.modeValue, this.systemDark, this.custom);
    if (theme === this.current) { this.publish(); return; }
    const before = this.current;
    this.current = theme;
    const change = ++this.change;
    this.publish();
    await this.transition(() => this.paint(theme, before), change);
    await this.syncWindow(change);
  }

  private async transition(apply: () => void, change: number): Promise<void> {
    const reduced = this.env.reducedMotion();
    if (!reduced && this.env.startViewTransition) {
      try {
        const t = this.env.startViewTransition(apply);
        await t.finished.catch(() => undefined);
        return;
      } catch {
        // A transition that cannot start still has to leave the theme applied.
        apply();
        return;
      }
    }
    if (reduced) { apply(); return; }
    const root = this.env.root;
    root.classList.add(THEME_SWITCHING_CLASS);
    apply();
    await new Promise<void>((resolve) => this.env.setTimeout(resolve, THEME_SWITCH_MS));
    // A newer switch that started meanwhile owns the class until its own
    // timer ends.
    if (change === this.change) root.classList.remove(THEME_SWITCHING_CLASS);
  }

  // Tokens the previous theme set and this one lacks are cleared, so none
  // of a custom theme's colours outlive it.
  private paint(theme: Theme, before?: Theme): void {
    const root = this.env.root;
    root.classList.toggle("dark", theme.group === "dark");
    for (const token of Object.keys(before?.colors ?? {})) if (!(token in theme.colors)) root.style.setProperty(cssVariable(token), "");
    for (const [token, value] of Object.entries(theme.colors)) root.style.setProperty(cssVariable(token), value);
  }

  // Only the latest change tells the window; an overtaken one would set a
  // stale group after the newer one.
  private async syncWindow(change: number): Promise<void> {
    if (change !== this.change) return;
    try { await this.env.setWindowTheme(this.current.group); } catch { /* not in the shell: the page theme alone applies */ }
  }

  private publish(): void {
    const s = this.state;
    for (const l of [...this.listeners]) l(s);
  }
}

export function browserThemeEnvironment(setWindowTheme: (g: ThemeGroup) => Promise<void>): ThemeEnvironment {
  const media = (q: string): MediaQueryList | undefined => {
    try { return typeof window !== "undefined" && window.matchMedia ? window.matchMedia(q) : undefined; } catch { return undefined; }
  };
  const doc = document as Document & { startViewTransition?: (cb: () => void) => { finished: Promise<unknown> } };
  return {
    root: document.documentElement,
    readPref: () => readLocal(THEME_PREFS_KEY),
    writePref: (text) => { writeLocal(THEME_PREFS_KEY, text); },
    readCache: () => readLocal(THEME_CACHE_KEY),
    writeCache: (text) => { if (text === null) removeLocal(THEME_CACHE_KEY); else writeLocal(THEME_CACHE_KEY, text); },
    colorScheme: media(COLOR_SCHEME_QUERY),
    reducedMotion: () => media(REDUCED_MOTION_QUERY)?.matches ?? false,
    startViewTransition: typeof doc.startViewTransition === "function" ? (cb) => doc.startViewTransition!(cb) : undefined,
    setTimeout: (cb, ms) => window.setTimeout(cb, ms),
    setWindowTheme,
  };
}
