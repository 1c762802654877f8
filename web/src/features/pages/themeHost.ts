// The assistant's app themes: theme Files made and changed through the
// themes service the Page's "Use as app theme" writes with, their colours
// checked and completed by the render engine as the Page's are, and a theme
// made the app's theme the way that button makes it.
import type { WorkspaceServices } from "../../core/workspace/services";
import type { ThemeDefinition } from "../../core/data/themes";
import { initRender, render } from "../../core/render";
import { appTheme, type AppTheme } from "../../core/theme/active";
import { LIGHT_THEME, type ThemeGroup } from "../../core/theme/themes";

export interface ThemeInput {
  name?: string;
  group?: ThemeGroup;
  background?: string;
  text?: string;
  accent?: string;
  colors?: Record<string, unknown>;
  profileId?: string;
}

// The colour tokens a theme holds: the app's own and the code colours.
const TOKENS = [...Object.keys(LIGHT_THEME.colors), "codeKeyword", "codeString", "codeNumber", "codeComment", "codeFunction"];
const HEX = /^#(?:[0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/i;
const OPAQUE = new Set(["bgPrimary", "fgPrimary"]);

// "#abc" as "#aabbcc", in lower case.
function hexOf(token: string, value: unknown, said: string): string {
  const v = typeof value === "string" ? value.trim() : "";
  if (!HEX.test(v)) throw new Error(`colours must be hex values like #2d5a27 (${said} is ${JSON.stringify(value)})`);
  if (OPAQUE.has(token) && v.length === 9) throw new Error(`${said} must be opaque: six hex digits like #2d5a27`);
  const digits = v.slice(1).toLowerCase();
  return "#" + (digits.length === 3 ? [...digits].map((d) => d + d).join("") : digits);
}

// The colours given, checked: the three named ones and any token.
function givenColours(input: ThemeInput): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [token, value] of Object.entries(input.colors ?? {})) {
    if (!TOKENS.includes(token)) throw new Error(`there is no colour ${JSON.stringify(token)}; the colours are ${TOKENS.join(", ")}`);
    out[token] = hexOf(token, value, token);
  }
  for (const [key, token] of [["background", "bgPrimary"], ["text", "fgPrimary"], ["accent", "accentPrimary"]] as const)
    if (input[key] !== undefined) out[token] = hexOf(token, input[key], key);
  return out;
}

// The render engine's reasons, without their codes.
function checked(definition: { name: string; group: ThemeGroup; colors: Record<string, string> }): ThemeDefinition {
  try {
    return JSON.parse(render.themeDefinitionValidate(definition)) as ThemeDefinition;
  } catch (e) {
    throw new Error((e instanceof Error ? e.message : String(e)).replace(/^theme_[a-z_]+:\s*/, ""));
  }
}

const nameOf = (t: { name?: string; group: ThemeGroup }) => t.name ?? (t.group === "dark" ? "Dark" : "Light");
const groupOf = (file: Record<string, unknown>): ThemeGroup => (/themes-dark$/.test(String(file.folderId ?? "")) ? "dark" : "light");

export function themesHost(s: Pick<WorkspaceServices, "files" | "themes" | "history">, app: () => AppTheme | null = appTheme) {
  const ready = async () => { if (!(await initRender())) throw new Error("the theme engine could not be loaded"); };
  const wearing = (id: string) => {
    const a = app();
    return !!a && a.state.theme.id === id;
  };
  async function definitionOf(id: string) {
    const opened = await s.files.open(id);
    if (!opened || opened.file.trashedAt) throw new Error("the theme is gone");
    let def: Partial<ThemeDefinition> | undefined;
    try { def = JSON.parse(opened.file.content) as Partial<ThemeDefinition>; } catch { def = undefined; }
    if (!def || (def.group !== "light" && def.group !== "dark") || !def.colors || typeof def.colors.bgPrimary !== "string" || typeof def.colors.fgPrimary !== "string")
      throw new Error("the theme's colours cannot be read");
    return { opened, def: { name: def.name || opened.file.title, group: def.group, colors: def.colors } as ThemeDefinition };
  }
  const apply = (a: AppTheme, id: string, def: ThemeDefinition) => a.applyCustom({ id, name: def.name, group: def.group, colors: def.colors });

  return {
    async list() {
      const files = await s.files.list({ format: "theme" });
      return {
        themes: files.map((f) => ({ id: f.id, name: f.title, group: groupOf(f), oruAccess: f.oruAccess, trashedAt: f.trashedAt, deletedAt: f.deletedAt })),
        current: app()?.state.theme.id ?? "",
      };
    },
    async create(input: ThemeInput) {
      await ready();
      const name = (input.name ?? "").trim();
      if (!name) throw new Error("the theme needs a name");
      const def = checked({ name, group: input.group ?? "light", colors: givenColours(input) });
      const record = await s.themes.create(def, input.profileId || "human");
      return { id: String(record.id), name: def.name, group: def.group, warnings: render.themeDefinitionWarnings(def) };
    },
    // New background, text or accent colours make the others afresh from
    // them, as a new theme's are; colours given by token are kept over them.
    async update(id: string, input: ThemeInput) {
      await ready();
      const { opened, def: was } = await definitionOf(id);
      const given = givenColours(input);
      if (input.name === undefined && input.group === undefined && !Object.keys(given).length) throw new Error("nothing to change: give a name, a group or colours");
      const base = input.background !== undefined || input.text !== undefined || input.accent !== undefined
        ? { bgPrimary: was.colors.bgPrimary, fgPrimary: was.colors.fgPrimary, ...(was.colors.accentPrimary ? { accentPrimary: was.colors.accentPrimary } : {}) }
        : was.colors;
      const name = input.name === undefined ? was.name : input.name.trim();
      if (!name) throw new Error("the theme needs a name");
      const def = checked({ name, group: input.group ?? was.group, colors: { ...base, ...given } });
      await s.history.beforeSave(opened, true);
      await s.themes.update(id, { ...def, ...(was.sourceFileId ? { sourceFileId: was.sourceFileId } : {}) });
      const a = app();
      const applied = !!a && wearing(id);
      if (a && applied) await apply(a, id, def);
      return { name: def.name, group: def.group, applied, warnings: render.themeDefinitionWarnings(def) };
    },
    async apply(id: string) {
      const a = app();
      if (!a) throw new Error("no window of the app is open here to wear it");
      const before = nameOf(a.state.theme);
      if (id === "light" || id === "dark") {
        await a.applyStandard(id);
        return { name: nameOf({ group: id }), group: id, before, warnings: [] };
      }
      await ready();
      const { def } = await definitionOf(id);
      await apply(a, id, def);
      return { name: def.name, group: def.group, before, warnings: render.themeDefinitionWarnings(def) };
    },
  };
}
