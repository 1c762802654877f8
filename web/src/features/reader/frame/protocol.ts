// Messages between the Reader and its sandboxed chapter frame. The frame's
// origin is opaque, so these are all the two can say to each other; each
// side checks a message's shape and source before acting on it.
import type { LayoutSettings, PositionAnchor } from "../layout";

export const TO_FRAME = "fg-reader";
export const FROM_FRAME = "fg-reader-frame";

export interface FrameHighlight {
  id: string;
  color: string;
  text: string;
  before: string;
  after: string;
}

// Where to open a chapter: a page, a stored anchor, the last page, or a
// fragment of the chapter.
export type Target =
  | { page: number }
  | { anchor: Pick<PositionAnchor, "textAnchor" | "textBefore" | "progress" | "page"> }
  | { last: true }
  | { fragment: string }
  | { highlight: string };

export type ToFrame =
  | { type: typeof TO_FRAME; op: "show"; seq: number; html: string; css: string; layout: LayoutSettings; target: Target; highlights: FrameHighlight[] }
  | { type: typeof TO_FRAME; op: "layout"; seq: number; layout: LayoutSettings }
  | { type: typeof TO_FRAME; op: "page"; seq: number; target: Target }
  | { type: typeof TO_FRAME; op: "highlights"; seq: number; highlights: FrameHighlight[] }
  | { type: typeof TO_FRAME; op: "clear-selection"; seq: number };

export interface LaidOut {
  type: typeof FROM_FRAME;
  op: "laid-out";
  seq: number;
  pages: number;
  page: number;
  textAnchor: string;
  textBefore: string;
  pageText: string;
}

export type FromFrame =
  | { type: typeof FROM_FRAME; op: "ready" }
  | LaidOut
  | { type: typeof FROM_FRAME; op: "selection"; text: string; before: string; after: string; x: number; y: number }
  | { type: typeof FROM_FRAME; op: "link"; href: string }
  | { type: typeof FROM_FRAME; op: "key"; key: string; shift: boolean }
  | { type: typeof FROM_FRAME; op: "highlight"; id: string };

const str = (v: unknown, max: number) => typeof v === "string" && v.length <= max;
const num = (v: unknown) => typeof v === "number" && Number.isFinite(v);

// A message from the frame in a known shape, else null.
export function readFromFrame(data: unknown): FromFrame | null {
  if (!data || typeof data !== "object") return null;
  const m = data as Record<string, unknown>;
  if (m.type !== FROM_FRAME) return null;
  switch (m.op) {
    case "ready":
      return { type: FROM_FRAME, op: "ready" };
    case "laid-out":
      return num(m.seq) && num(m.pages) && num(m.page) && str(m.textAnchor, 200) && str(m.textBefore, 200) && str(m.pageText, 20000)
        ? (m as unknown as LaidOut) : null;
    case "selection":
      return str(m.text, 100000) && str(m.before, 200) && str(m.after, 200) && num(m.x) && num(m.y)
        ? { type: FROM_FRAME, op: "selection", text: m.text as string, before: m.before as string, after: m.after as string, x: m.x as number, y: m.y as number }
        : null;
    case "link":
      return str(m.href, 4096) ? { type: FROM_FRAME, op: "link", href: m.href as string } : null;
    case "key":
      return str(m.key, 40) ? { type: FROM_FRAME, op: "key", key: m.key as string, shift: m.shift === true } : null;
    case "highlight":
      return str(m.id, 200) ? { type: FROM_FRAME, op: "highlight", id: m.id as string } : null;
    default:
      return null;
  }
}
