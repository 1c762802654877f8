// The reading layout: its settings and defaults, how many columns a width
// gets, and the position anchor that keeps the reading place over a new
// layout. Pure, so the frame and the screen share one copy.

export interface LayoutSettings {
  columns: "auto" | 1 | 2;
  columnGap: number;
  paddingX: number;
  paddingY: number;
  fontSize: number;
  lineHeight: number;
  fontFamily: string;
  theme: ReaderTheme;
}

export interface ReaderTheme {
  name: "dark" | "light";
  background: string;
  text: string;
  muted: string;
  accent: string;
  headings: string;
}

export const THEMES: Record<ReaderTheme["name"], ReaderTheme> = {
  dark: { name: "dark", background: "#1a1a1e", text: "#c8c8c8", muted: "#777", accent: "#8b9cf7", headings: "#e8e8e8" },
  light: { name: "light", background: "#faf8f3", text: "#2b2b2b", muted: "#6b6b6b", accent: "#3949ab", headings: "#111" },
};

export const DEFAULT_LAYOUT: LayoutSettings = {
  columns: "auto",
  columnGap: 80,
  paddingX: 60,
  paddingY: 40,
  fontSize: 18,
  lineHeight: 1.8,
  fontFamily: 'Georgia, "Times New Roman", serif',
  theme: THEMES.dark,
};

export const FONT_SIZES = [14, 16, 18, 20, 22, 24, 28] as const;

export function columnsFor(width: number, setting: LayoutSettings["columns"]): number {
  if (setting !== "auto") return setting;
  return Math.min(2, Math.max(1, Math.ceil(width / 720)));
}

// Where a reader is: the chapter, the page, and the text that starts it.
export interface PositionAnchor {
  chapterIndex: number;
  page: number;
  textAnchor: string;
  textBefore: string;
  progress: number;
}

export const progressOf = (page: number, pages: number) => (pages > 1 ? page / (pages - 1) : 0);

const whole = (v: unknown, max = Number.MAX_SAFE_INTEGER) =>
  typeof v === "number" && Number.isSafeInteger(v) && v >= 0 && v <= max ? v : null;

// A stored position, or null when it is not one (a damaged or foreign value
// opens the book at its start rather than failing).
export function readPosition(text: string | null | undefined): PositionAnchor | null {
  if (!text) return null;
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (!v || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  const chapterIndex = whole(o.chapterIndex);
  const page = whole(o.page);
  if (chapterIndex === null || page === null) return null;
  const progress = typeof o.progress === "number" && o.progress >= 0 && o.progress <= 1 ? o.progress : 0;
  return {
    chapterIndex, page, progress,
    textAnchor: typeof o.textAnchor === "string" ? o.textAnchor.slice(0, 60) : "",
    textBefore: typeof o.textBefore === "string" ? o.textBefore.slice(0, 40) : "",
  };
}

export const writePosition = (p: PositionAnchor) => JSON.stringify(p);

// A stored PDF position is its page number, from 1.
export function pdfPage(position: string | null | undefined, pages: number): number {
  const n = Number(position);
  return Number.isSafeInteger(n) && n >= 1 ? Math.min(n, Math.max(1, pages)) : 1;
}

// The offset in the chapter's text where the anchor's text starts, nearest
// to where the old place was (`near`, an offset), or -1 without a match.
export function findAnchor(text: string, anchor: Pick<PositionAnchor, "textAnchor" | "textBefore">, near: number): number {
  if (!anchor.textAnchor) return -1;
  const best = (needle: string, shift: number) => {
    let found = -1;
    for (let at = text.indexOf(needle); at >= 0; at = text.indexOf(needle, at + 1)) {
      const start = at + shift;
      if (found < 0 || Math.abs(start - near) < Math.abs(found - near)) found = start;
    }
    return found;
  };
  const withContext = anchor.textBefore ? best(anchor.textBefore + anchor.textAnchor, anchor.textBefore.length) : -1;
  return withContext >= 0 ? withContext : best(anchor.textAnchor, 0);
}

// The range of a highlight's text in the chapter's text, preferring the
// occurrence whose surroundings match what was stored with it.
export function findQuote(text: string, quote: { text: string; before: string; after: string }): [number, number] | null {
  if (!quote.text) return null;
  let best: [number, number] | null = null;
  let bestScore = -1;
  for (let at = text.indexOf(quote.text); at >= 0; at = text.indexOf(quote.text, at + 1)) {
    const end = at + quote.text.length;
    const score = common(text.slice(Math.max(0, at - quote.before.length), at), quote.before, true) +
      common(text.slice(end, end + quote.after.length), quote.after, false);
    if (score > bestScore) {
      best = [at, end];
      bestScore = score;
    }
  }
  return best;
}

// Characters two texts share at their ends (fromEnd) or starts.
function common(a: string, b: string, fromEnd: boolean): number {
  let n = 0;
  while (n < a.length && n < b.length && (fromEnd ? a[a.length - 1 - n] === b[b.length - 1 - n] : a[n] === b[n])) n++;
  return n;
}

// What the assistant receives of a page: white space collapsed, capped.
export const PAGE_TEXT_LIMIT = 12000;
export const pageTextFor = (raw: string) => raw.replace(/\s+/g, " ").trim().slice(0, PAGE_TEXT_LIMIT);
