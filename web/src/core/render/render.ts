// The page's calls into the render engine. Everything is synchronous, so an
// editor may call it while it paints; before the engine has loaded (or
// where it cannot load) the calls degrade instead of failing: text
// conversions answer "", formula helpers nothing or [], `shiftFormulaRefs`
// the formula as it was, `sheetFormatNumber` the number's own text, column
// letters are computed here. What has no honest stand-in (imports, exports,
// projections, page and theme edits) throws NOT_READY. Each operation logs
// one warning the first time it falls back.
import type { RenderModule, RenderOperation } from "@ferngrove/render-wasm/module";
import { log } from "../../platform/log";
import { colLetterToIndexLocal, indexToColLetterLocal } from "./columns";
import { diagramFailure, type DiagramResult } from "./diagram";

export const NOT_READY = "The spreadsheet engine is not ready yet. Try again in a moment.";

export const fallbackWarning = (op: string) =>
  `[@ferngrove/render] ${op} called before the kernel loaded (or wasm unavailable) — returning empty. Did you await initRender()?`;

type Json = string | object;
const text = (v: Json | null | undefined): string | null =>
  v === null || v === undefined ? null : typeof v === "string" ? v : JSON.stringify(v);

export interface FunctionEntry {
  name: string;
  category: string;
  signature: string;
  description: string;
  minArgs: number;
  maxArgs: number | null;
}
export interface FormulaCall extends FunctionEntry {
  argument: number;
  start: number;
}
export interface RefSpan {
  kind: "column" | "cell" | "range";
  text: string;
  start: number;
  end: number;
}
export type FormulaCheck = { ok: true; refs: Record<string, string> } | { ok: false; message: string; start: number; end: number };
export type CellResult = number | string | boolean | null | { error: string };
export interface ComputeResult {
  values: Record<string, Record<string, CellResult>>;
  errors: Record<string, { message: string; start: number; end: number }>;
  expressions: Record<string, string>;
}
export interface RowSetup {
  id?: string;
  kind: "task" | "event";
  name: string;
  workbookVersion: number;
  fields: Record<string, { columnId: string; columnName: string }>;
}
export type FormulaValue = { value: CellResult } | { error: string; message?: string };

export interface RenderSource {
  get(): RenderModule | undefined;
}

export function createRender(source: RenderSource, warn: (message: string) => void = (m) => log.warn(m)) {
  const warned = new Set<string>();
  const cache = new Map<string, unknown>();

  // The operation, or undefined after the one warning for it.
  const op = (name: string): RenderOperation | undefined => {
    const f = source.get()?.[name];
    if (typeof f === "function") return f;
    if (!warned.has(name)) {
      warned.add(name);
      warn(fallbackWarning(name));
    }
    return undefined;
  };
  const required = (name: string): RenderOperation => {
    const f = op(name);
    if (!f) throw new Error(NOT_READY);
    return f;
  };
  const json = <T>(name: string, fallback: T, ...args: unknown[]): T => {
    const f = op(name);
    if (!f) return fallback;
    const r = f(...(args as never[]));
    return r === undefined ? fallback : (JSON.parse(r as string) as T);
  };
  const cached = <T>(name: string): T[] => {
    if (cache.has(name)) return cache.get(name) as T[];
    const f = op(name);
    if (!f) return [];
    const list = JSON.parse(f() as string) as T[];
    cache.set(name, list);
    return list;
  };
  const diagram = <T>(name: string, parse: (r: unknown) => T, ...args: unknown[]): DiagramResult<T> => {
    const f = op(name);
    if (!f) return { ok: false, code: "diagram_failed", message: NOT_READY, diagnostics: [] };
    try {
      return { ok: true, value: parse(f(...(args as never[]))) };
    } catch (e) {
      return diagramFailure(e instanceof Error ? e.message : String(e));
    }
  };
  const plain = (name: string, ...args: unknown[]): string => {
    const f = op(name);
    return f ? String(f(...(args as never[])) ?? "") : "";
  };
  const call = (name: string, ...args: unknown[]): unknown => required(name)(...(args as never[]));

  const api = {
    // Rich text.
    tiptapToHtml: (doc: Json) => plain("tiptapToHtml", text(doc)),
    tiptapToText: (doc: Json) => plain("tiptapToText", text(doc)),

    // Block pages.
    pageToHtml: (page: Json, base = "") => plain("pageToHtml", text(page), base),
    // One rich block as HTML: the block as a page of its own, rendered, and
    // what lies between the first "<main>" and the last "</main>".
    richBlockToHtml(block: object): string {
      const html = api.pageToHtml({ blocks: [block] }, "");
      const start = html.indexOf("<main>");
      const end = html.lastIndexOf("</main>");
      return start < 0 || end < start ? "" : html.slice(start + "<main>".length, end);
    },
    pageCompose: (page: Json, blocks: Json, theme?: Json | null, options?: Json | null) =>
      call("pageCompose", text(page), text(blocks), text(theme), text(options)) as string,
    pageAddBlock: (page: Json, block: Json, index: number) => call("pageAddBlock", text(page), text(block), index) as string,
    pageUpdateBlock: (page: Json, blockId: string, patch: Json) => call("pageUpdateBlock", text(page), blockId, text(patch)) as string,
    pageRemoveBlock: (page: Json, blockId: string) => call("pageRemoveBlock", text(page), blockId) as string,
    pageLinkInventory: (page: Json, query: string, limit: number) => call("pageLinkInventory", text(page), query, limit) as string,
    pageSetTheme: (page: Json, theme: Json) => call("pageSetTheme", text(page), text(theme)) as string,
    pageThemeDefinition: (page: Json) => call("pageThemeDefinition", text(page)) as string,
    pageProject: (page: Json) => call("pageProject", text(page)) as string,
    pageMigrateToYjs: (page: Json) => call("pageMigrateToYjs", text(page)) as Uint8Array,
    pageMoveBlock: (page: Json, blockId: string, by: number) => call("pageMoveBlock", text(page), blockId, by) as string,
    pageValidate: (page: Json) => call("pageValidate", text(page)) as string,
    pageDefaultBlock: (kind: string) => JSON.parse(call("pageDefaultBlock", kind) as string) as Record<string, unknown>,
    pageToText: (page: Json) => plain("pageToText", text(page)),

    // Sheets: formulas.
    sheetComputeAll: (sheet: Json, inputs: Json = {}) => json<ComputeResult | undefined>("sheetComputeAll", undefined, text(sheet), text(inputs)),
    evalFormulaOnce: (formula: string, columns: Json, row: Json, options: Json = {}) =>
      json<FormulaValue | undefined>("evalFormulaOnce", undefined, formula, text(columns), text(row), text(options)),
    validateFormula: (formula: string, columns: Json, columnId = "", refs: Json | null = null) =>
      json<FormulaCheck | undefined>("validateFormula", undefined, formula, text(columns), columnId, text(refs)),
    shiftFormulaRefs(formula: string, rows: number, cols: number): string {
      const f = op("shiftFormulaRefs");
      return f ? (f(formula, rows, cols) as string) : formula;
    },
    extractFormulaRefSpans: (formula: string) => json<RefSpan[]>("extractFormulaRefSpans", [], formula),
    formulaCallAt: (before: string) => json<FormulaCall | undefined>("formulaCallAt", undefined, before),
    findFunctions: (prefix: string, category = "") => json<FunctionEntry[]>("findFunctions", [], prefix, category),
    searchFunctions: (query: string, limit = 8) => json<FunctionEntry[]>("searchFunctions", [], query, limit),
    // Parsed once and kept for the life of the page.
    functionReference: () => cached<FunctionEntry>("functionReference"),
    columnTypeReference: () => cached<{ kind: string; label: string }>("columnTypeReference"),
    errorReference: () => cached<{ code: string; description: string }>("errorReference"),
    colLetterToIndex(letters: string): number | undefined {
      const f = source.get()?.colLetterToIndex;
      return f ? (f(letters) as number | undefined) : colLetterToIndexLocal(letters);
    },
    indexToColLetter(index: number): string | undefined {
      const f = source.get()?.indexToColLetter;
      return f ? (f(index) as string | undefined) : indexToColLetterLocal(index);
    },
    sheetFormatNumber(n: number, format: Json | null): string {
      const f = op("sheetFormatNumber");
      return f ? (f(n, text(format)) as string) : String(n);
    },
    sheetParseTypedNumber(input: string, format: Json | null): number | undefined {
      const f = op("sheetParseTypedNumber");
      return f ? (f(input, text(format)) as number | undefined) : undefined;
    },

    // Whether the loaded engine has an operation (a later engine may add
    // one this page already offers, an older one lack it).
    supports: (name: string) => typeof source.get()?.[name] === "function",

    // Sheets: imports, exports and row setups (no stand-in).
    sheetCsvImportPlan: (bytes: Uint8Array, sheetName = "Sheet 1") => call("sheetCsvImportPlan", bytes, sheetName) as string,
    sheetXlsxImportPlan: (bytes: Uint8Array) => call("sheetXlsxImportPlan", bytes) as string,
    sheetImportPlanToContent: (plan: Json) => call("sheetImportPlanToContent", text(plan)) as string,
    sheetImportPlanIntoContent: (content: Json, plan: Json) => call("sheetImportPlanIntoContent", text(content), text(plan)) as string,
    sheetToCsv: (content: Json, pageId: string, formulaPolicy: string, options: Json = {}) =>
      call("sheetToCsv", text(content), pageId, formulaPolicy, text(options)) as string,
    sheetToXlsx: (content: Json, formulaPolicy: string, options: Json = {}) =>
      call("sheetToXlsx", text(content), formulaPolicy, text(options)) as Uint8Array,
    // Row setups: the columns feeding a task's or an event's fields, kept by name.
    sheetRowActionTemplateCreate: (content: Json, pageId: string, kind: string, name: string, sources: Json) =>
      JSON.parse(call("sheetRowActionTemplateCreate", text(content), pageId, kind, name, text(sources)) as string) as RowSetup,
    sheetRowActionTemplateApply: (content: Json, pageId: string, setup: Json) =>
      JSON.parse(call("sheetRowActionTemplateApply", text(content), pageId, text(setup)) as string) as { sources: Record<string, string>; missing: string[] },
    sheetRowActionTemplateCanonicalize: (setup: Json) => JSON.parse(call("sheetRowActionTemplateCanonicalize", text(setup)) as string) as RowSetup,

    // Canvases, diagrams, decks.
    canvasDiagram: (canvas: Json, a: Json, b: Json, options: Json = {}) =>
      diagram("canvasDiagram", (r) => r as string, text(canvas), text(a), text(b), text(options)),
    canvasSearchText: (canvas: Json) => plain("canvasSearchText", text(canvas)),
    mermaidParse: (source: string) => diagram("mermaidParse", (r) => JSON.parse(r as string) as unknown, source, null),
    mermaidSvg: (source: string, options: Json = {}) => diagram("mermaidSvg", (r) => r as string, source, null, text(options)),
    mermaidDrawnKinds: () => cached<string>("mermaidDrawnKinds"),
    deckToText: (deck: Json) => plain("deckToText", text(deck)),
    slideFreeRect(slide: Json, boxes: Json, width: number, height: number, gap: number) {
      const f = op("slideFreeRect");
      const r = f?.(text(slide), text(boxes), width, height, gap);
      return r === undefined ? undefined : (JSON.parse(r as string) as { x: number; y: number; width: number; height: number } | null);
    },

    // Themes.
    themeTokensFromSeed: (seed: string, mode: string, contrast: string) =>
      JSON.parse(call("themeTokensFromSeed", seed, mode, contrast) as string) as Record<string, string>,
    themeSemanticTokens: (theme: Json) => JSON.parse(call("themeSemanticTokens", text(theme)) as string) as Record<string, string>,
    themeDefinitionValidate: (definition: Json) => call("themeDefinitionValidate", text(definition)) as string,
    // Optional in the engine: an engine without it has no warnings to give.
    themeDefinitionWarnings(definition: Json): string[] {
      const f = source.get()?.themeDefinitionWarnings;
      return f ? (JSON.parse(f(text(definition)) as string) as string[]) : [];
    },
  };
  return api;
}

export type Render = ReturnType<typeof createRender>;
