// Highlights and bookmarks as the Reader shows them, from their records.
import type { ReaderAnnotation } from "../../core/data/reader";
import type { FrameHighlight } from "./frame/protocol";

export const COLORS = {
  yellow: "rgba(255, 235, 59, 0.35)",
  green: "rgba(76, 175, 80, 0.30)",
  blue: "rgba(66, 165, 245, 0.30)",
  pink: "rgba(236, 64, 122, 0.25)",
  orange: "rgba(255, 167, 38, 0.30)",
} as const;
export type Color = keyof typeof COLORS;
export const COLOR_NAMES = Object.keys(COLORS) as Color[];

const suffix = (random: () => number) => Array.from({ length: 5 }, () => Math.floor(random() * 36).toString(36)).join("");
export const highlightId = (now = Date.now(), random = Math.random) => `hl-${now}-${suffix(random)}`;
export const bookmarkId = (now = Date.now(), random = Math.random) => `bm-${now}-${suffix(random)}`;

export interface Highlight {
  id: string;
  chapterIndex: number;
  text: string;
  before: string;
  after: string;
  color: Color;
  note: string;
  createdAt: string;
}

export interface Bookmark {
  id: string;
  chapterIndex: number;
  page: number;
  label: string;
  createdAt: string;
}

const n = (v: unknown) => (typeof v === "number" && Number.isSafeInteger(v) && v >= 0 ? v : 0);
const s = (v: unknown) => (typeof v === "string" ? v : "");

export function highlightOf(a: ReaderAnnotation): Highlight | null {
  if (a.kind !== "highlight") return null;
  const d = a.data;
  const color = (COLOR_NAMES as string[]).includes(s(d.color)) ? (d.color as Color) : "yellow";
  return { id: a.id, chapterIndex: n(d.chapterIndex), text: s(d.text), before: s(d.startSelector), after: s(d.endSelector), color, note: s(d.note), createdAt: s(d.createdAt) || a.createdAt };
}

export function bookmarkOf(a: ReaderAnnotation): Bookmark | null {
  if (a.kind !== "bookmark") return null;
  return { id: a.id, chapterIndex: n(a.data.chapterIndex), page: n(a.data.page), label: s(a.data.label), createdAt: s(a.data.createdAt) || a.createdAt };
}

// What a new highlight's record holds.
export function highlightData(h: Omit<Highlight, "id">): Record<string, unknown> {
  return {
    chapterIndex: h.chapterIndex, startSelector: h.before.slice(-40), endSelector: h.after.slice(0, 40), startOffset: 0, endOffset: 0,
    text: h.text, color: h.color, note: h.note, createdAt: h.createdAt, updatedAt: h.createdAt,
  };
}

export const frameHighlights = (list: Highlight[], chapterIndex: number): FrameHighlight[] =>
  list.filter((h) => h.chapterIndex === chapterIndex).map((h) => ({ id: h.id, color: COLORS[h.color], text: h.text, before: h.before, after: h.after }));
