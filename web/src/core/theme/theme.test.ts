import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { THEME_SWITCHING_CLASS, ThemeController, readThemeMode, writeThemeMode, type ThemeEnvironment } from "./controller";
import { DARK_THEME, LIGHT_THEME, THEME_MODES, nextThemeMode, readCustomThemes, type Theme, type ThemeMode } from "./themes";

function fakeEnv(opts: { stored?: string | null; cache?: string | null; systemDark?: boolean; reduced?: boolean; viewTransition?: boolean; windowFails?: boolean } = {}) {
  const classes = new Set<string>();
  const vars = new Map<string, string>();
  const log: string[] = [];
  let stored = opts.stored ?? null;
  let cache = opts.cache ?? null;
  const schemeListeners = new Set<(e: { matches: boolean }) => void>();
  const scheme = {
    matches: opts.systemDark ?? false,
    addEventListener: (_: "change", l: (e: { matches: boolean }) => void) => { schemeListeners.add(l); },
    removeEventListener: (_: "change", l: (e: { matches: boolean }) => void) => { schemeListeners.delete(l); },
  };
  const env: ThemeEnvironment = {
    root: {
      classList: {
        toggle: (n, f) => { if (f ?? !classes.has(n)) classes.add(n); else classes.delete(n); },
        add: (n) => { classes.add(n); log.push("+" + n); },
        remove: (n) => { classes.delete(n); log.push("-" + n); },
      },
      style: { setProperty: (n, v) => { vars.set(n, v); } },
    },
    readPref: () => stored,
    writePref: (t) => { stored = t; },
    readCache: () => cache,
    writeCache: (t) => { cache = t; },
    colorScheme: scheme,
    reducedMotion: () => opts.reduced ?? false,
    startViewTransition: opts.viewTransition
      ? (update) => { log.push("transition"); update(); return { finished: Promise.resolve().then(() => { log.push("finished"); }) }; }
      : undefined,
    setTimeout: (cb, ms) => setTimeout(cb, ms),
    setWindowTheme: async (g) => { log.push("window:" + g); if (opts.windowFails) throw new Error("not in the shell"); },
  };
  const systemChange = (dark: boolean) => { scheme.matches = dark; schemeListeners.forEach((l) => l({ matches: dark })); };
  return { env, classes, vars, log, stored: () => stored, cache: () => cache, systemChange, schemeListeners };
}

describe("theme modes", () => {
  it("cycle light → dark → system → light", () => {
    const seen: ThemeMode[] = [];
    let m: ThemeMode = "light";
    for (let i = 0; i < 4; i++) { seen.push(m); m = nextThemeMode(m); }
    expect(seen).toEqual(["light", "dark", "system", "light"]);
    expect(THEME_MODES).toEqual(["light", "dark", "system"]);
  });

  it.each([
    [null, "system"],
    [writeThemeMode("dark"), "dark"],
    [writeThemeMode("light"), "light"],
    [writeThemeMode("system"), "system"],
    ['{"mode":"sepia"}', "system"],
    ['"dark"', "system"],
    ["dark", "system"],
    ["{not json", "system"],
    ["null", "system"],
    ['{"mode":["dark"]}', "system"],
  ])("stored %s reads as %s", (text, mode) => {
    expect(readThemeMode(text)).toBe(mode);
  });
});

describe("theme controller", () => {
  beforeEach(() => { vi.useFakeTimers(); });
  afterEach(() => { vi.useRealTimers(); });

  it("starts from the stored mode, paints at once and tells the window", async () => {
    const f = fakeEnv({ stored: writeThemeMode("dark") });
    const c = new ThemeController(f.env);
    await c.ready;
    expect(c.state).toEqual({ mode: "dark", theme: DARK_THEME, custom: {} });
    expect(f.classes.has("dark")).toBe(true);
    expect(f.vars.get("--fg-bg-primary")).toBe(DARK_THEME.colors.bgPrimary);
    expect(f.vars.get("--fg-accent-subtle")).toBe(DARK_THEME.colors.accentSubtle);
    expect(f.log).toEqual(["window:dark"]);
  });

  it("stores each choice and a new controller reads it back", async () => {
    const f = fakeEnv();
    const c = new ThemeController(f.env);
    await c.cycle();
    expect(JSON.parse(f.stored()!)).toEqual({ mode: "light" });
    const done = c.setMode("dark");
    await vi.runAllTimersAsync();
    await done;
    expect(new ThemeController(f.env).state.mode).toBe("dark");
  });

  it.each<[string, { viewTransition?: boolean; reduced?: boolean }, string[]]>([
    // [name, options, log after switching light → dark]
    ["view transition", { viewTransition: true }, ["transition", "finished", "window:dark"]],
    ["no view transition", {}, ["+" + THEME_SWITCHING_CLASS, "-" + THEME_SWITCHING_CLASS, "window:dark"]],
    ["reduced motion, even with view transitions", { reduced: true, viewTransition: true }, ["window:dark"]],
  ])("%s", async (_name, opts, expected) => {
    const f = fakeEnv({ stored: writeThemeMode("light"), ...opts });
    const c = new ThemeController(f.env);
    await c.ready;
    f.log.length = 0;
    const done = c.setMode("dark");
    // The new colours are in place before anything waits.
    expect(f.classes.has("dark")).toBe(true);
    await vi.advanceTimersByTimeAsync(239);
    if (!opts.viewTransition && !opts.reduced) {
      expect(f.classes.has(THEME_SWITCHING_CLASS)).toBe(true);
      expect(f.log).not.toContain("window:dark");
    }
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(f.log).toEqual(expected);
    expect(f.classes.has(THEME_SWITCHING_CLASS)).toBe(false);
  });

  it("a second switch inside 240 ms keeps the class until its own timer; only the latest tells the window", async () => {
    const f = fakeEnv({ stored: writeThemeMode("light") });
    const c = new ThemeController(f.env);
    await c.ready;
    f.log.length = 0;
    const a = c.setMode("dark");
    await vi.advanceTimersByTimeAsync(100);
    const b = c.setMode("light");
    await vi.advanceTimersByTimeAsync(140);
    expect(f.classes.has(THEME_SWITCHING_CLASS)).toBe(true);
    await vi.advanceTimersByTimeAsync(100);
    await Promise.all([a, b]);
    expect(f.classes.has(THEME_SWITCHING_CLASS)).toBe(false);
    expect(f.log.filter((l) => l.startsWith("window:"))).toEqual(["window:light"]);
  });

  it("system follows the colour-scheme query live; fixed modes ignore it", async () => {
    const f = fakeEnv({ stored: writeThemeMode("system"), reduced: true });
    const c = new ThemeController(f.env);
    expect(c.state.theme).toBe(LIGHT_THEME);
    f.systemChange(true);
    await vi.runAllTimersAsync();
    expect(c.state.theme).toBe(DARK_THEME);
    expect(f.classes.has("dark")).toBe(true);
    expect(f.log.at(-1)).toBe("window:dark");
    await c.setMode("light");
    f.systemChange(false);
    f.systemChange(true);
    expect(c.state.theme).toBe(LIGHT_THEME);
    c.dispose();
    expect(f.schemeListeners.size).toBe(0);
  });

  it("a refused window theme is ignored; choosing the same look again changes nothing", async () => {
    const f = fakeEnv({ stored: writeThemeMode("dark"), windowFails: true, reduced: true, systemDark: true });
    const c = new ThemeController(f.env);
    await expect(c.ready).resolves.toBeUndefined();
    f.log.length = 0;
    await c.setMode("system");
    f.systemChange(true);
    await c.setMode("dark");
    expect(f.log).toEqual([]);
    expect(c.state.mode).toBe("dark");
  });
});

describe("custom themes", () => {
  const page: Theme = { id: "theme-1", name: "Bakery", group: "light", colors: { ...LIGHT_THEME.colors, bgPrimary: "#fbf6ef", codeKeyword: "#b4532a" } };

  it("a custom theme replaces its group's theme, turns the mode to it, and is kept for the next start", async () => {
    const f = fakeEnv({ stored: writeThemeMode("dark"), reduced: true });
    const c = new ThemeController(f.env);
    await c.applyCustom(page);
    expect(c.state.mode).toBe("light");
    expect(f.classes.has("dark")).toBe(false);
    expect(f.vars.get("--fg-bg-primary")).toBe("#fbf6ef");
    expect(f.vars.get("--fg-code-keyword")).toBe("#b4532a");
    const again = new ThemeController(fakeEnv({ stored: f.stored(), cache: f.cache() }).env);
    expect(again.state.theme).toEqual(page);
    // Back to the standard themes: the custom-only token is cleared.
    await c.applyCustom(null);
    expect(f.vars.get("--fg-bg-primary")).toBe(LIGHT_THEME.colors.bgPrimary);
    expect(f.vars.get("--fg-code-keyword")).toBe("");
    expect(f.cache()).toBeNull();
  });

  it.each([
    ["not json", {}],
    [JSON.stringify({ light: { ...page, colors: { ...page.colors, bgPrimary: "red" } } }), {}],
    [JSON.stringify({ light: { ...page, group: "dark" } }), {}],
    [JSON.stringify({ light: { ...page, colors: { fgPrimary: "#000000" } } }), {}],
    [JSON.stringify({ light: page }), { light: page }],
  ])("the cache %s reads as %j", (text, want) => expect(readCustomThemes(text)).toEqual(want));
});
