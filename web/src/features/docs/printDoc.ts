// The Doc as a print model: the editor's pages (the boundaries pagination
// drew are where the model cuts), each with its header and footer in the
// margins, at the Doc's page size.
import { buildPrintModel, type PrintModel } from "../../core/print/model";
import { escapeHtml } from "../../core/print/request";
import { pageNumberText, type PageSetup } from "./pageSetup";
import { headerText } from "./pagination";
import { LIVE_CURSOR_CLASS } from "../../ui/editor/live";

export function printStyles(s: PageSetup): string {
  const band = (edge: "top" | "bottom", inches: number) =>
    `position: absolute; left: ${s.marginLeft}in; right: ${s.marginRight}in; ${edge}: 0; height: ${inches}in; display: flex; align-items: center; font-size: 12px; color: #555;`;
  return [
    ".print-page { position: relative; }",
    `.print-page > .docs-print-header { ${band("top", s.marginTop)} }`,
    `.print-page > .docs-print-footer { ${band("bottom", s.marginBottom)} }`,
    ".print-page > [data-align=left] { justify-content: flex-start; }",
    ".print-page > [data-align=center] { justify-content: center; }",
    ".print-page > [data-align=right] { justify-content: flex-end; }",
  ].join("\n");
}

export function pageDecor(s: PageSetup) {
  return (page: number, total: number) => {
    const header = headerText(s, page);
    const footer = s.footerEnabled ? pageNumberText(s.pageNumFormat, page, total) : "";
    return (header ? `<div class="docs-print-header" data-align="${s.headerAlign}">${escapeHtml(header)}</div>` : "")
      + (footer ? `<div class="docs-print-footer" data-align="${s.footerAlign}">${escapeHtml(footer)}</div>` : "");
  };
}

export function docPrintModel(content: Element, title: string, s: PageSetup): Promise<PrintModel> {
  const clone = content.cloneNode(true) as Element;
  for (const el of Array.from(clone.querySelectorAll(".fg-page-end"))) el.remove();
  for (const el of Array.from(clone.querySelectorAll(".fg-page-break"))) el.replaceChildren();
  // The editor's caret helpers are images: left in, an empty last part
  // would count as a page.
  clone.querySelectorAll("img.ProseMirror-separator").forEach((el) => el.remove());
  // Nor are the others' cursors of a shared Doc part of it.
  clone.querySelectorAll(`.${LIVE_CURSOR_CLASS}`).forEach((el) => el.remove());
  return buildPrintModel(clone, title, {
    size: s.pageSize, orientation: s.orientation,
    margins: { top: s.marginTop, right: s.marginRight, bottom: s.marginBottom, left: s.marginLeft },
    decorate: pageDecor(s), styles: printStyles(s),
  });
}
