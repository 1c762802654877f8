// A Doc's page setup: the stored fields, their defaults, how a stored value
// is checked, and the page's size in pixels and points.
import { PAGE_SIZES, pageGeometry, type Orientation, type PageSizeId } from "../../core/print/model";

export type Align = "left" | "center" | "right";
export type PageNumFormat = "number" | "pageOfTotal" | "none";

export interface PageSetup {
  pageSize: PageSizeId;
  orientation: Orientation;
  marginTop: number;
  marginBottom: number;
  marginLeft: number;
  marginRight: number;
  headerEnabled: boolean;
  headerText: string;
  headerAlign: Align;
  differentFirstPage: boolean;
  footerEnabled: boolean;
  pageNumFormat: PageNumFormat;
  footerAlign: Align;
}

export const DEFAULT_PAGE_SETUP: Readonly<PageSetup> = {
  pageSize: "letter", orientation: "portrait",
  marginTop: 1, marginBottom: 1, marginLeft: 1, marginRight: 1,
  headerEnabled: true, headerText: "", headerAlign: "center", differentFirstPage: false,
  footerEnabled: true, pageNumFormat: "number", footerAlign: "center",
};

export const MARGIN_MIN = 0.25;
export const MARGIN_MAX = 3;
const ALIGNS: readonly Align[] = ["left", "center", "right"];

type Rule = { kind: "choice"; values: readonly string[] } | { kind: "boolean" } | { kind: "string" } | { kind: "margin" };
const MARGIN: Rule = { kind: "margin" };
const RULES: Record<keyof PageSetup, Rule> = {
  pageSize: { kind: "choice", values: Object.keys(PAGE_SIZES) },
  orientation: { kind: "choice", values: ["portrait", "landscape"] },
  marginTop: MARGIN, marginBottom: MARGIN, marginLeft: MARGIN, marginRight: MARGIN,
  headerEnabled: { kind: "boolean" },
  headerText: { kind: "string" },
  headerAlign: { kind: "choice", values: ALIGNS },
  differentFirstPage: { kind: "boolean" },
  footerEnabled: { kind: "boolean" },
  pageNumFormat: { kind: "choice", values: ["number", "pageOfTotal", "none"] },
  footerAlign: { kind: "choice", values: ALIGNS },
};

export const PAGE_NUM_LABELS: Record<PageNumFormat, string> = { number: "1, 2, 3", pageOfTotal: "Page 1 of N", none: "None" };

// The first field's refusal, or null when the value may be stored.
export function checkField(field: keyof PageSetup, value: unknown): string | null {
  const rule = RULES[field];
  switch (rule.kind) {
    case "choice":
      return typeof value === "string" && rule.values.includes(value) ? null : `Stored Docs page setup ${field} has an unsupported value`;
    case "boolean":
      return typeof value === "boolean" ? null : `Stored Docs page setup ${field} must be a boolean`;
    case "string":
      return typeof value === "string" ? null : `Stored Docs page setup ${field} must be a string`;
    case "margin":
      return typeof value === "number" && Number.isFinite(value) && value >= MARGIN_MIN && value <= MARGIN_MAX
        ? null : `Stored Docs page setup ${field} must be a finite number between ${MARGIN_MIN} and ${MARGIN_MAX}`;
  }
}

// A stored page setup read with the defaults for what it lacks; absent (or
// null) is all defaults.
export function readPageSetup(stored: unknown): { setup: PageSetup } | { error: string } {
  if (stored === undefined || stored === null) return { setup: { ...DEFAULT_PAGE_SETUP } };
  if (typeof stored !== "object" || Array.isArray(stored)) return { error: "Stored Docs page setup must be an object" };
  const given = stored as Record<string, unknown>;
  const setup: Record<string, unknown> = { ...DEFAULT_PAGE_SETUP };
  for (const field of Object.keys(RULES) as (keyof PageSetup)[]) {
    if (!(field in given) || given[field] === undefined) continue;
    const error = checkField(field, given[field]);
    if (error) return { error };
    setup[field] = given[field];
  }
  return { setup: setup as unknown as PageSetup };
}

export interface PageBox {
  widthPx: number;
  heightPx: number;
  widthPt: number;
  heightPt: number;
  // The margins in pixels.
  top: number;
  bottom: number;
  left: number;
  right: number;
  // What text may fill of each page.
  contentHeightPx: number;
}

const PX_PER_INCH = 96;
const toPt = (px: number) => (px * 72) / 96;

export function pageBox(s: PageSetup): PageBox {
  const { widthPx, heightPx } = pageGeometry(s.pageSize, s.orientation);
  const [top, bottom, left, right] = [s.marginTop, s.marginBottom, s.marginLeft, s.marginRight].map((m) => m * PX_PER_INCH);
  return { widthPx, heightPx, widthPt: toPt(widthPx), heightPt: toPt(heightPx), top, bottom, left, right, contentHeightPx: Math.max(1, heightPx - top - bottom) };
}

// The footer's page number, or "" when the Doc shows none.
export function pageNumberText(format: PageNumFormat, page: number, total: number): string {
  if (format === "none") return "";
  return format === "pageOfTotal" ? `Page ${page} of ${total}` : String(page);
}

export const sameSetup = (a: PageSetup, b: PageSetup) => (Object.keys(RULES) as (keyof PageSetup)[]).every((k) => a[k] === b[k]);
// Fields that change where pages break (the rest only redraw headers and footers).
export const layoutChanged = (a: PageSetup, b: PageSetup) =>
  (["pageSize", "orientation", "marginTop", "marginBottom", "marginLeft", "marginRight", "headerEnabled", "footerEnabled"] as const).some((k) => a[k] !== b[k]);
export const SETUP_FIELDS = Object.keys(RULES) as (keyof PageSetup)[];
