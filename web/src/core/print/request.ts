// The native print request: one complete HTML document whose pages are
// laid out in CSS pixels and scaled to points, plus the page size in points.
import type { Orientation, PrintModel } from "./model";

export interface NativePrintRequest {
  title: string;
  html: string;
  pageWidthPoints: number;
  pageHeightPoints: number;
  orientation: Orientation;
  pageCount: number;
}

const POINTS_PER_PX = 0.75;

const ENTITIES: Record<string, string> = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };
export const escapeHtml = (text: string) => text.replace(/[&<>"']/g, (c) => ENTITIES[c]);

export function nativePrintRequest(m: PrintModel): NativePrintRequest {
  const widthPt = m.pageWidthPx * POINTS_PER_PX;
  const heightPt = m.pageHeightPx * POINTS_PER_PX;
  const overrides = [
    `html, body { width: ${widthPt}px !important; margin: 0 !important; padding: 0 !important; }`,
    `.native-print-document { width: ${m.pageWidthPx}px; transform: scale(${POINTS_PER_PX}); transform-origin: top left; }`,
    `.native-print-document .print-page { width: ${m.pageWidthPx}px !important; height: ${m.pageHeightPx}px !important; }`,
  ].join("\n");
  const html = `<!DOCTYPE html><html><head><meta charset="utf-8"><title>${escapeHtml(m.title)}</title>`
    + `<style>${m.pageRule}\n${m.contentStyles}\n${overrides}</style></head>`
    + `<body><div class="native-print-document">${m.pagesHtml}</div></body></html>`;
  return { title: m.title, html, pageWidthPoints: widthPt, pageHeightPoints: heightPt, orientation: m.orientation, pageCount: m.pages.length };
}
