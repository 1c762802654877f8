// A document editor's content as printed pages: page geometry, pages cut at
// the editor's page breaks, images made self-contained, and the styles the
// printed copy needs.
export type PageSizeId = "letter" | "a4" | "legal";
export type Orientation = "portrait" | "landscape";

export const PAGE_SIZES: Readonly<Record<PageSizeId, { label: string; width: number; height: number }>> = {
  letter: { label: "US Letter", width: 816, height: 1056 },
  a4: { label: "A4", width: 794, height: 1123 },
  legal: { label: "US Legal", width: 816, height: 1344 },
};

export interface Margins { top: number; right: number; bottom: number; left: number }
export const DEFAULT_MARGINS: Margins = { top: 1, right: 1, bottom: 1, left: 1 };

export interface PrintModel {
  title: string;
  pages: string[];
  pagesHtml: string;
  pageRule: string;
  contentStyles: string;
  pageWidthPx: number;
  pageHeightPx: number;
  orientation: Orientation;
}

export interface PrintSettings {
  size?: PageSizeId;
  orientation?: Orientation;
  margins?: Margins;
  // Markup put at the start of each page (a header and footer drawn in its
  // margins) and the rules that place it, ahead of the page geometry.
  decorate?: (page: number, total: number) => string;
  styles?: string;
}

export function pageGeometry(size: PageSizeId = "letter", orientation: Orientation = "portrait") {
  const s = PAGE_SIZES[size];
  const landscape = orientation === "landscape";
  return { widthPx: landscape ? s.height : s.width, heightPx: landscape ? s.width : s.height };
}

const inches = (px: number) => (px / 96).toFixed(2) + "in";

export function pageRule(widthPx: number, heightPx: number): string {
  return `@page { size: ${inches(widthPx)} ${inches(heightPx)}; margin: 0; }`;
}

const BASE_STYLES = (widthPx: number) => [
  "*, *::before, *::after { box-sizing: border-box; }",
  `html, body { width: ${widthPx}px; margin: 0; padding: 0; background: #fff; }`,
  "body { font-family: Arial, Helvetica, sans-serif; font-size: 14px; line-height: 1.5; color: #1a1a1a; }",
  ".print-page h1 { font-size: 2em; margin: 0.67em 0; }",
  ".print-page h2 { font-size: 1.5em; margin: 0.75em 0; }",
  ".print-page h3 { font-size: 1.17em; margin: 0.83em 0; }",
  ".print-page p { margin: 0 0 0.75em; }",
  ".print-page img { max-width: 100%; height: auto; }",
  ".print-page table { border-collapse: collapse; width: 100%; }",
  ".print-page th, .print-page td { border: 1px solid #ccc; padding: 4px 8px; vertical-align: top; }",
  ".print-page a { color: #1a56db; text-decoration: underline; }",
].join("\n");

function geometryStyles(widthPx: number, heightPx: number, m: Margins): string {
  return [
    `.print-page { width: ${widthPx}px !important; height: ${heightPx}px !important; padding: ${m.top}in ${m.right}in ${m.bottom}in ${m.left}in !important; overflow: hidden !important; }`,
    ".print-page + .print-page { break-before: page !important; page-break-before: always !important; }",
  ].join("\n");
}

const EDITOR_PREFIX = ".fg-docs-editor .tiptap ";
const DROPPED = new Set(["cursor", "caret-color"]);

// The editor's own rules, moved onto the printed pages.
export function editorRules(sheets: Iterable<CSSStyleSheet>): string {
  const out: string[] = [];
  for (const sheet of sheets) {
    let rules: CSSRuleList;
    try { rules = sheet.cssRules; } catch { continue; }
    for (const rule of Array.from(rules)) {
      const style = rule as CSSStyleRule;
      if (typeof style.selectorText !== "string" || !style.selectorText.startsWith(EDITOR_PREFIX)) continue;
      const body: string[] = [];
      for (let i = 0; i < style.style.length; i++) {
        const name = style.style[i];
        if (DROPPED.has(name)) continue;
        const important = style.style.getPropertyPriority(name) ? " !important" : "";
        body.push(`${name}: ${style.style.getPropertyValue(name)}${important};`);
      }
      out.push(`.print-page ${style.selectorText.slice(EDITOR_PREFIX.length)} { ${body.join(" ")} }`);
    }
  }
  return out.join("\n");
}

const MEDIA = "img, table, hr, input, textarea, svg, canvas, video, audio";
const hasContent = (el: Element | DocumentFragment) => (el.textContent ?? "").trim() !== "" || el.querySelector(MEDIA) !== null;

function pruneEmptyLists(root: Element | DocumentFragment): void {
  for (const li of Array.from(root.querySelectorAll("li"))) if (!hasContent(li)) li.remove();
  const lists = Array.from(root.querySelectorAll("ul, ol")).reverse();
  for (const list of lists) if (!hasContent(list)) list.remove();
}

// Cut at every page-break element; each piece keeps shallow copies of its
// ancestors, which a range's clone gives.
export function splitPages(content: Element): string[] {
  const doc = content.ownerDocument;
  const breaks = Array.from(content.querySelectorAll(".fg-page-break, .fg-manual-page-break"));
  const pages: string[] = [];
  let from: Node | null = null;
  for (const stop of [...breaks, null]) {
    const range = doc.createRange();
    if (from) range.setStartAfter(from); else range.setStart(content, 0);
    if (stop) range.setEndBefore(stop); else range.setEnd(content, content.childNodes.length);
    const piece = range.cloneContents();
    for (const b of Array.from(piece.querySelectorAll(".fg-page-break, .fg-manual-page-break"))) b.remove();
    pruneEmptyLists(piece);
    if (hasContent(piece)) {
      const holder = doc.createElement("div");
      holder.appendChild(piece);
      pages.push(holder.innerHTML);
    }
    from = stop;
  }
  return pages.length ? pages : [content.innerHTML];
}

export interface ImageDeps { fetch?: typeof fetch; FileReader?: typeof FileReader; baseURI: string }

function readAsDataUrl(blob: Blob, Reader: typeof FileReader): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new Reader();
    r.onload = () => (typeof r.result === "string" ? resolve(r.result) : reject(new Error("Could not encode a document image for printing.")));
    r.onerror = () => reject(new Error("Could not encode a document image for printing."));
    r.readAsDataURL(blob);
  });
}

export async function embedImages(root: Element, deps: ImageDeps): Promise<void> {
  for (const img of Array.from(root.querySelectorAll("img"))) {
    img.removeAttribute("srcset");
    const src = img.getAttribute("src") ?? "";
    if (src === "" || src.startsWith("data:")) continue;
    if (src.startsWith("blob:")) {
      if (!deps.fetch) throw new Error("This runtime cannot read document images for printing.");
      const res = await deps.fetch(src);
      if (!res.ok) throw new Error(`Could not load a document image for printing (${res.status}).`);
      let blob: Blob;
      try { blob = await res.blob(); } catch { throw new Error("Could not read a document image."); }
      if (!deps.FileReader) throw new Error("This runtime cannot embed document images for printing.");
      img.setAttribute("src", await readAsDataUrl(blob, deps.FileReader));
      continue;
    }
    try { img.setAttribute("src", new URL(src, deps.baseURI).href); } catch { /* left as it is */ }
  }
}

export async function buildPrintModel(content: Element, title: string, settings: PrintSettings = {}): Promise<PrintModel> {
  const orientation = settings.orientation ?? "portrait";
  const { widthPx, heightPx } = pageGeometry(settings.size ?? "letter", orientation);
  const clone = content.cloneNode(true) as Element;
  const doc = content.ownerDocument;
  const view = doc.defaultView;
  await embedImages(clone, { fetch: view?.fetch?.bind(view), FileReader: view?.FileReader, baseURI: doc.baseURI });
  const pages = splitPages(clone);
  const decorate = settings.decorate ?? (() => "");
  return {
    title: title.trim() || "Doc",
    pages,
    pagesHtml: pages.map((p, i) => `<div class="print-page">${decorate(i + 1, pages.length)}${p}</div>`).join("\n"),
    pageRule: pageRule(widthPx, heightPx),
    contentStyles: [BASE_STYLES(widthPx), editorRules(Array.from(doc.styleSheets)), settings.styles ?? "",
      geometryStyles(widthPx, heightPx, settings.margins ?? DEFAULT_MARGINS)].filter(Boolean).join("\n"),
    pageWidthPx: widthPx,
    pageHeightPx: heightPx,
    orientation,
  };
}
