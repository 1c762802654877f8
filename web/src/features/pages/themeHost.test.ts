// The assistant's app themes through the real engines over a store in
// memory and a theme controller over a page of the test's making: theme
// Files made and changed (the version before kept), made the app's theme
// as "Use as app theme" makes one and still worn after a reload, and each
// refusal leaving the store and the app as they were.
import { beforeEach, describe, expect, it } from "vitest";
import { load as loadOru } from "@ferngrove/oru-wasm";
import { oruHostServices } from "../../core/workspace/oruHost";
import type { WorkspaceServices } from "../../core/workspace/services";
import { testWorkspace } from "../../core/workspace/testing/workspace";
import { oruSteps, restoreFirstVersion } from "../../core/workspace/testing/oru";
import { ThemeController, type ThemeEnvironment } from "../../core/theme/controller";
import type { AppTheme } from "../../core/theme/active";
import { themesHost } from "./themeHost";
import { themesSlice } from "../../core/data/themes";
import pagesArea from "./index";

const oru = await loadOru();

const workspace = testWorkspace();
let s: WorkspaceServices;
beforeEach(async () => {
  ({ s } = await workspace.open({ slices: [themesSlice] }));
});

// A page's root and local storage, kept over a reload (a new controller).
function page() {
  const vars = new Map<string, string>();
  const classes = new Set<string>();
  let pref: string | null = null, cache: string | null = null;
  const env: ThemeEnvironment = {
    root: {
      classList: { toggle: (n, f) => { if (f ?? !classes.has(n)) classes.add(n); else classes.delete(n); }, add: (n) => classes.add(n), remove: (n) => classes.delete(n) },
      style: { setProperty: (n, v) => { vars.set(n, v); } },
    },
    readPref: () => pref, writePref: (t) => { pref = t; },
    readCache: () => cache, writeCache: (t) => { cache = t; },
    reducedMotion: () => true, setTimeout: (cb, ms) => setTimeout(cb, ms), setWindowTheme: async () => undefined,
  };
  return { env, vars, classes, reload: () => new ThemeController(env) };
}

const ids = async () => (await s.files.list({ format: "theme" })).map((f) => String(f.id));
const definition = async (id: string) => JSON.parse((await s.files.open(id))!.file.content) as { name: string; group: string; colors: Record<string, string> };

describe("App themes", () => {
  it("are offered with the Pages area's host; making, changing and applying one need approval from afar", () => {
    const tools = ["theme_list", "theme_create", "theme_update", "theme_apply"];
    const offered = (h: Record<string, unknown>) => oru.offeredTools(h).map((t) => t.name).filter((n) => tools.includes(n));
    expect([offered({ ...oruHostServices(s), ...pagesArea.oruHosts!(s) }), offered(oruHostServices(s))]).toEqual([tools, []]);
    expect(tools.map((t) => oru.oruToolUndoable(t))).toEqual([false, true, true, true]);
  });

  it("made, changed, worn and still worn after a reload; the version before the change restored", async () => {
    const p = page();
    let app: AppTheme = p.reload();
    const run = oruSteps(() => ({ ...oruHostServices(s), themes: themesHost(s, () => app) }));
    await run([
      ["theme_list", {}, true, "App themes (theme_apply takes the id):\n- light: the app's standard light theme — the app's theme now\n- dark: the app's standard dark theme"],
      ["theme_create", { name: " Moss ", group: "dark", background: "#1B2A1F", text: "#e3ece5", accent: "#8FC" }, true,
        /^Made the theme "Moss" \(dark\) \(id [^)]+\); theme_apply makes it the app's theme\.$/],
    ]);
    const [id] = await ids();
    const made = await definition(id);
    expect(made).toMatchObject({ name: "Moss", group: "dark", colors: { bgPrimary: "#1b2a1f", fgPrimary: "#e3ece5", accentPrimary: "#88ffcc" } });
    // The other colours follow from the three, as the engine derives them.
    expect(Object.keys(made.colors)).toEqual(expect.arrayContaining(["bgSecondary", "fgMuted", "accentSubtle", "borderDefault", "codeKeyword"]));
    expect((await s.files.getCatalog(id))!.folderId).toMatch(/themes-dark$/);

    await run([
      ["theme_apply", { id }, true, `The app now wears the theme "Moss" (dark), in place of "Light".`],
      ["theme_list", {}, true, new RegExp(`- ${id}: "Moss" \\(dark\\) — the app's theme now$`)],
    ]);
    expect([p.classes.has("dark"), p.vars.get("--fg-bg-primary"), p.vars.get("--fg-accent-primary")]).toEqual([true, "#1b2a1f", "#88ffcc"]);
    app = p.reload();
    expect([app.state.theme.id, app.state.mode]).toEqual([id, "dark"]);

    // A new background makes the others afresh; a token given is kept over them.
    await run([["theme_update", { id, background: "#102030", colors: { fgMuted: "#a0a0a0" } }, true,
      `Changed the theme "Moss" (dark); the app wears it, so it shows at once.`]]);
    const changed = await definition(id);
    expect(changed.colors).toMatchObject({ bgPrimary: "#102030", fgPrimary: "#e3ece5", accentPrimary: "#88ffcc", fgMuted: "#a0a0a0" });
    expect(changed.colors.bgSecondary).not.toBe(made.colors.bgSecondary);
    expect([p.vars.get("--fg-bg-primary"), p.vars.get("--fg-fg-muted")]).toEqual(["#102030", "#a0a0a0"]);
    await run([["theme_update", { id, name: "Deep moss" }, true, `Changed the theme "Deep moss" (dark); the app wears it, so it shows at once.`]]);
    expect((await s.files.getCatalog(id))!.title).toBe("Deep moss");

    expect(await restoreFirstVersion(s, id)).toBe(2);
    expect(await definition(id)).toEqual(made);

    await run([["theme_apply", { id: "light" }, true, `The app now wears the theme "Light" (light), in place of "Deep moss".`]]);
    app = p.reload();
    // The standard light theme; the dark one stays the user's own.
    expect([app.state.theme.id, app.state.custom.light, app.state.custom.dark?.id, p.classes.has("dark")]).toEqual(["light", undefined, id, false]);
  });

  it.each([
    ["a colour that is not hex", ["theme_create", { name: "A", group: "light", background: "#12345", text: "#111111" }],
      `Could not make the theme: colours must be hex values like #2d5a27 (background is "#12345").`],
    ["a translucent background", ["theme_create", { name: "A", group: "light", background: "#ffffff80", text: "#111111" }],
      "Could not make the theme: background must be opaque: six hex digits like #2d5a27."],
    ["a light theme on a dark background", ["theme_create", { name: "A", group: "light", background: "#101010", text: "#fafafa" }],
      "Could not make the theme: a light theme needs a lighter background than its text."],
    ["a colour no theme has", ["theme_create", { name: "A", group: "light", background: "#ffffff", text: "#111111", colors: { glow: "#ff0000" } }],
      /^Could not make the theme: there is no colour "glow"; the colours are bgPrimary, /],
    ["a token's colour that is not hex", ["theme_create", { name: "A", group: "light", background: "#ffffff", text: "#111111", colors: { fgMuted: "grey" } }],
      `Could not make the theme: colours must be hex values like #2d5a27 (fgMuted is "grey").`],
    ["a blank name", ["theme_create", { name: "  ", group: "light", background: "#ffffff", text: "#111111" }], "Could not make the theme: the theme needs a name."],
    ["nothing to change", ["theme_update", { id: "$theme" }], "Could not change the theme: nothing to change: give a name, a group or colours."],
    ["a group its colours do not fit", ["theme_update", { id: "$theme", group: "dark" }],
      "Could not change the theme: a dark theme needs a darker background than its text."],
    ["a theme kept from the assistant", ["theme_update", { id: "$kept", name: "B" }], "Could not change the theme: no file with that id."],
    ["applying a kept theme", ["theme_apply", { id: "$kept" }], "Could not apply the theme: no file with that id."],
    ["applying a trashed theme", ["theme_apply", { id: "$trashed" }], "Could not apply the theme: no file with that id."],
    ["applying a note", ["theme_apply", { id: "$note" }], `Could not apply the theme: "Shopping" is not a theme.`],
    ["changing a note", ["theme_update", { id: "$note", name: "B" }], `Could not change the theme: "Shopping" is not a theme.`],
  ] as const)("%s is refused and nothing changes", async (_, [tool, args], said) => {
    const p = page();
    const app = p.reload();
    const made = async (name: string) => String((await s.themes.create({ name, group: "light", colors: { bgPrimary: "#ffffff", fgPrimary: "#111111" } })).id);
    const named: Record<string, string> = { $theme: await made("Paper"), $kept: await made("Kept"), $trashed: await made("Old"),
      $note: String((await s.files.create({ title: "Shopping", content: "eggs", profileId: "human" })).id) };
    await s.files.save((await s.files.open(named.$kept))!, { oruAccess: false });
    await s.files.trash(named.$trashed);
    const before = await Promise.all(Object.values(named).map((i) => s.files.open(i).then((o) => o!.file.content)));
    const themes = (await ids()).length;
    const resolved = Object.fromEntries(Object.entries(args).map(([k, v]) => [k, typeof v === "string" && v in named ? named[v] : v]));
    await oruSteps(() => ({ ...oruHostServices(s), themes: themesHost(s, () => app) }))([[tool, resolved, false, said]]);
    expect(await Promise.all(Object.values(named).map((i) => s.files.open(i).then((o) => o!.file.content)))).toEqual(before);
    expect((await ids()).length).toBe(themes);
    expect([app.state.theme.id, p.vars.get("--fg-bg-primary")]).toEqual(["light", "#fafaf8"]);
    expect(await s.history.snapshotsForEntity("file", named.$theme)).toEqual([]);
  });

  it("is not applied where no window shows the app", async () => {
    const id = String((await s.themes.create({ name: "Paper", group: "light", colors: { bgPrimary: "#ffffff", fgPrimary: "#111111" } })).id);
    await oruSteps(() => ({ ...oruHostServices(s), themes: themesHost(s, () => null) }))([
      ["theme_apply", { id }, false, "Could not apply the theme: no window of the app is open here to wear it."],
      ["theme_list", {}, true, new RegExp(`^App themes \\(theme_apply takes the id\\):\n- light: the app's standard light theme\n- dark: the app's standard dark theme\n- ${id}: "Paper" \\(light\\)$`)],
    ]);
  });
});
