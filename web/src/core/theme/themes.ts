// The colour modes and the two themes the application ships with.
export type ThemeMode = "light" | "dark" | "system";
export type ThemeGroup = "light" | "dark";

// The order the theme switch cycles through.
export const THEME_MODES: readonly ThemeMode[] = ["light", "dark", "system"];
export const DEFAULT_THEME_MODE: ThemeMode = "system";

export function isThemeMode(v: unknown): v is ThemeMode {
  return typeof v === "string" && (THEME_MODES as readonly string[]).includes(v);
}

export function nextThemeMode(mode: ThemeMode): ThemeMode {
  return THEME_MODES[(THEME_MODES.indexOf(mode) + 1) % THEME_MODES.length];
}

export interface Theme {
  id: string;
  group: ThemeGroup;
  name?: string;
  // Semantic colour tokens; each becomes the style variable "--fg-" + the
  // token in kebab case on the root element.
  colors: Record<string, string>;
}

export const LIGHT_THEME: Theme = {
  id: "light",
  group: "light",
  colors: {
    bgPrimary: "#fafaf8",
    bgSecondary: "#f1f3ef",
    bgTertiary: "#e6ebe4",
    bgElevated: "#ffffff",
    fgPrimary: "#1d2a22",
    fgSecondary: "#3f4d44",
    fgMuted: "#5a665e",
    syntaxMarker: "#9aa59d",
    accentPrimary: "#353d6d",
    accentHover: "#2a3157",
    accentSubtle: "#dde9df",
    fgOnAccent: "#ffffff",
    danger: "#b42318",
    borderDefault: "#c9d6cc",
    borderSubtle: "#e0e7e1",
  },
};

export const DARK_THEME: Theme = {
  id: "dark",
  group: "dark",
  colors: {
    bgPrimary: "#1c1c1e",
    bgSecondary: "#232326",
    bgTertiary: "#2c2c30",
    bgElevated: "#26262a",
    fgPrimary: "#e3ece5",
    fgSecondary: "#c2cbc4",
    fgMuted: "#969e97",
    syntaxMarker: "#6a716b",
    accentPrimary: "#8b9cf7",
    accentHover: "#a3b1fa",
    accentSubtle: "#25352a",
    fgOnAccent: "#1c1c1e",
    danger: "#ff8a80",
    borderDefault: "#3a3a3f",
    borderSubtle: "#2e2e33",
  },
};

// The user's own themes, at most one per group, in place of the standard ones.
export type CustomThemes = Partial<Record<ThemeGroup, Theme>>;

export function themeFor(mode: ThemeMode, systemDark: boolean, custom: CustomThemes = {}): Theme {
  const dark = mode === "dark" || (mode === "system" && systemDark);
  return dark ? custom.dark ?? DARK_THEME : custom.light ?? LIGHT_THEME;
}

const HEX = /^#[0-9a-f]{6}([0-9a-f]{2})?$/;

// The cached custom themes; anything malformed reads as none, so a damaged
// cache never paints the page with colours it cannot hold.
export function readCustomThemes(text: string | null): CustomThemes {
  if (!text) return {};
  let v: unknown;
  try { v = JSON.parse(text); } catch { return {}; }
  const out: CustomThemes = {};
  if (typeof v !== "object" || v === null) return out;
  for (const group of ["light", "dark"] as const) {
    const t = (v as Record<string, unknown>)[group] as Partial<Theme> | undefined;
    if (!t || typeof t !== "object" || t.group !== group || typeof t.id !== "string" || typeof t.colors !== "object" || t.colors === null) continue;
    const colors = Object.entries(t.colors).filter(([k, c]) => /^[a-z][A-Za-z0-9]{0,31}$/.test(k) && typeof c === "string" && HEX.test(c));
    const all = Object.fromEntries(colors) as Record<string, string>;
    if (!all.bgPrimary || !all.fgPrimary) continue;
    out[group] = { id: t.id, group, colors: all, ...(typeof t.name === "string" ? { name: t.name } : {}) };
  }
  return out;
}

export function cssVariable(token: string): string {
  return "--fg-" + token.replace(/[A-Z]/g, (c) => "-" + c.toLowerCase());
}
