// A Doc as a Word file, and a Word file as a Doc's content. The writer keeps
// the page size, orientation and margins, the header and the footer's page
// numbers, and cuts pages at the Doc's manual breaks; the reader keeps the
// file's page breaks as the Doc's.
import type { JSONContent } from "@tiptap/core";
import type * as Docx from "docx";
import { PAGE_SIZES } from "../../core/print/model";
import type { PageSetup } from "./pageSetup";

export const EXPORT_FAILED = "Couldn't export DOCX";
export const IMPORT_FAILED = "Couldn't open this DOCX file.";
export const IMPORT_TOO_LARGE = "This DOCX file is larger than 50 MB, so it was not opened.";
export const IMPORT_LIMIT = 50 * 1024 * 1024;
export const PAGE_BREAK_STYLE_MAP = ["br[type='page'] => hr.fg-manual-page-break:fresh"];

// Letters and digits of any script and blanks are kept; a title with none
// is "document".
export function docxFileName(title: string): string {
  const kept = title.replace(/[^\p{L}\p{M}\p{N} ]+/gu, "").replace(/\s+/g, " ").trim();
  return `${kept || "document"}.docx`;
}

const TWIPS_PER_INCH = 1440;
const NO_MARKS = {};
const ITALIC = { italics: true };
const TWIPS_PER_PX = 15;

type DocxModule = typeof Docx;
type Run = Docx.ParagraphChild;
interface MarkState { bold?: boolean; italics?: boolean; underline?: object; strike?: boolean; superScript?: boolean; subScript?: boolean; font?: string }
interface Image { data: Uint8Array; type: "png" | "jpg" | "gif" | "bmp"; width: number; height: number }

// The natural size of each data: image, measured once before writing.
export type ImageSizer = (src: string) => Promise<{ width: number; height: number } | null>;

function dataImage(src: string): { data: Uint8Array; type: Image["type"] } | null {
  const m = /^data:image\/(png|jpeg|jpg|gif|bmp);base64,(.*)$/i.exec(src);
  if (!m) return null;
  const bin = atob(m[2]);
  const data = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) data[i] = bin.charCodeAt(i);
  const t = m[1].toLowerCase();
  return { data, type: t === "jpeg" ? "jpg" : (t as Image["type"]) };
}

export async function docToDocx(doc: JSONContent, setup: PageSetup, sizeOf: ImageSizer, load: () => Promise<DocxModule> = () => import("docx")): Promise<Blob> {
  const d = await load();
  return d.Packer.toBlob(await buildDocx(d, doc, setup, sizeOf));
}

// The Word document of a Doc, before it is packed.
export async function buildDocx(d: DocxModule, doc: JSONContent, setup: PageSetup, sizeOf: ImageSizer): Promise<Docx.Document> {
  const size = PAGE_SIZES[setup.pageSize];
  const contentWidthPx = (setup.orientation === "landscape" ? size.height : size.width) - (setup.marginLeft + setup.marginRight) * 96;
  // The images are found in one walk and measured after it: a document of
  // text waits for nothing.
  const sources = new Set<string>();
  let ordered = false;
  const find = (n: JSONContent) => {
    if (n.type === "image" && typeof n.attrs?.src === "string") sources.add(n.attrs.src);
    else if (n.type === "orderedList") ordered = true;
    const kids = n.content;
    if (kids) for (let i = 0; i < kids.length; i++) find(kids[i]);
  };
  find(doc);
  const images = new Map<string, Image>();
  for (const src of sources) {
    const raw = dataImage(src);
    const natural = raw ? await sizeOf(src) : null;
    if (raw && natural) {
      const scale = Math.min(1, contentWidthPx / natural.width);
      images.set(src, { ...raw, width: Math.round(natural.width * scale), height: Math.round(natural.height * scale) });
    }
  }

  const alignments: Record<string, Docx.IParagraphOptions["alignment"]> = {
    left: d.AlignmentType.LEFT, center: d.AlignmentType.CENTER, right: d.AlignmentType.RIGHT, justify: d.AlignmentType.JUSTIFIED,
  };
  const align = (a: unknown) => (typeof a === "string" && Object.hasOwn(alignments, a) ? alignments[a] : undefined);

  const runs = (nodes: JSONContent[] | undefined, base: MarkState = {}): Run[] => {
    const out: Run[] = [];
    for (const n of nodes ?? []) {
      if (n.type === "hardBreak") { out.push(new d.TextRun({ break: 1 })); continue; }
      if (n.type === "image") { const r = imageRun(n); if (r) out.push(r); continue; }
      if (n.type !== "text" || !n.text) continue;
      // Plain text, the most of a document, needs no style of its own.
      if (!n.marks?.length && !base.italics) { out.push(new d.TextRun(n.text)); continue; }
      const style: MarkState = { ...base };
      let link: string | null = null;
      for (const m of n.marks ?? []) {
        if (m.type === "bold") style.bold = true;
        else if (m.type === "italic") style.italics = true;
        else if (m.type === "underline") style.underline = {};
        else if (m.type === "strike") style.strike = true;
        else if (m.type === "superscript") style.superScript = true;
        else if (m.type === "subscript") style.subScript = true;
        else if (m.type === "code") style.font = "Courier New";
        else if (m.type === "link" && typeof m.attrs?.href === "string") link = m.attrs.href;
      }
      const run = new d.TextRun({ text: n.text, ...style, ...(link ? { style: "Hyperlink" } : {}) });
      out.push(link && /^(https?:|mailto:)/i.test(link) ? new d.ExternalHyperlink({ link, children: [run] }) : run);
    }
    return out;
  };
  const imageRun = (n: JSONContent): Run | null => {
    const img = images.get(String(n.attrs?.src ?? ""));
    if (!img) return null;
    return new d.ImageRun({ type: img.type, data: img.data, transformation: { width: img.width, height: img.height } } as Docx.IImageOptions);
  };

  const headings = [d.HeadingLevel.HEADING_1, d.HeadingLevel.HEADING_2, d.HeadingLevel.HEADING_3];
  const blocks = (nodes: JSONContent[] | undefined, ctx: { indent?: number; list?: { ordered: boolean; level: number }; italics?: boolean } = {}): Docx.FileChild[] => {
    const out: Docx.FileChild[] = [];
    for (const n of nodes ?? []) {
      const indent = ctx.indent ? { indent: { left: ctx.indent } } : {};
      switch (n.type) {
        case "paragraph":
        case "heading": {
          const options: { -readonly [K in keyof Docx.IParagraphOptions]: Docx.IParagraphOptions[K] } = { children: runs(n.content, ctx.italics ? ITALIC : NO_MARKS), alignment: align(n.attrs?.textAlign) };
          if (n.type === "heading") options.heading = headings[Number(n.attrs?.level ?? 1) - 1];
          if (n.attrs?.keepTogether) { options.keepLines = true; options.keepNext = false; }
          if (ctx.list) {
            if (ctx.list.ordered) options.numbering = { reference: "fg-ordered", level: ctx.list.level };
            else options.bullet = { level: ctx.list.level };
          } else if (ctx.indent) options.indent = { left: ctx.indent };
          out.push(new d.Paragraph(options));
          // Only an item's first paragraph carries its bullet or number.
          if (ctx.list) ctx = { ...ctx, list: undefined, indent: (ctx.list.level + 1) * 720 };
          break;
        }
        case "bulletList":
        case "orderedList":
          for (const item of n.content ?? []) {
            const level = ctx.list ? ctx.list.level + 1 : ctx.indent ? Math.round(ctx.indent / 720) : 0;
            out.push(...blocks(item.content, { ...ctx, list: { ordered: n.type === "orderedList", level: Math.min(level, 8) } }));
          }
          break;
        case "blockquote":
          out.push(...blocks(n.content, { ...ctx, list: undefined, indent: (ctx.indent ?? 0) + 720, italics: true }));
          break;
        case "codeBlock": {
          const lines = (n.content ?? []).map((c) => c.text ?? "").join("").split("\n");
          out.push(new d.Paragraph({ ...indent, keepLines: true, children: lines.flatMap((l, i) => [...(i ? [new d.TextRun({ break: 1 })] : []), new d.TextRun({ text: l, font: "Courier New" })]) }));
          break;
        }
        case "horizontalRule":
          out.push(new d.Paragraph({ ...indent, border: { bottom: { style: d.BorderStyle.SINGLE, size: 6, color: "999999", space: 1 } }, children: [] }));
          break;
        case "pageBreak":
          out.push(new d.Paragraph({ children: [new d.PageBreak()] }));
          break;
        case "image": {
          const r = imageRun(n);
          if (r) out.push(new d.Paragraph({ ...indent, children: [r] }));
          break;
        }
        case "table": {
          const rows = (n.content ?? []).map((row) => new d.TableRow({
            cantSplit: !!n.attrs?.keepTogether,
            children: (row.content ?? []).map((cell) => {
              const inner = blocks(cell.content).filter((x): x is Docx.Paragraph | Docx.Table => true);
              return new d.TableCell({ children: inner.length ? inner : [new d.Paragraph({})], columnSpan: Number(cell.attrs?.colspan ?? 1), rowSpan: Number(cell.attrs?.rowspan ?? 1) });
            }),
          }));
          if (rows.length) out.push(new d.Table({ rows, width: { size: 100, type: d.WidthType.PERCENTAGE } }));
          break;
        }
        default:
          if (n.content) out.push(...blocks(n.content, ctx));
      }
    }
    return out;
  };

  const bandParagraph = (children: (string | Run)[], alignment: string) =>
    new d.Paragraph({ alignment: align(alignment), children: children.map((c) => (typeof c === "string" ? new d.TextRun(c) : c)) });
  const headerOf = (text: string) => new d.Header({ children: [bandParagraph(text ? [text] : [], setup.headerAlign)] });
  const pageNumber = setup.pageNumFormat === "none" || !setup.footerEnabled ? null
    : setup.pageNumFormat === "pageOfTotal" ? new d.TextRun({ children: ["Page ", d.PageNumber.CURRENT, " of ", d.PageNumber.TOTAL_PAGES] })
      : new d.TextRun({ children: [d.PageNumber.CURRENT] });
  const footer = new d.Footer({ children: [bandParagraph(pageNumber ? [pageNumber] : [], setup.footerAlign)] });
  const headerText = setup.headerEnabled ? setup.headerText : "";
  const inches = (v: number) => Math.round(v * TWIPS_PER_INCH);
  const band = (margin: number) => Math.round(Math.min(0.5, margin / 2) * TWIPS_PER_INCH);

  return new d.Document({
    creator: "Ferngrove",
    // The numbered lists' levels, when the document has such a list.
    numbering: {
      config: !ordered ? [] : [{
        reference: "fg-ordered",
        levels: Array.from({ length: 9 }, (_, level) => ({
          level, format: d.LevelFormat.DECIMAL, text: `%${level + 1}.`, alignment: d.AlignmentType.START,
          style: { paragraph: { indent: { left: 720 * (level + 1), hanging: 360 } } },
        })),
      }],
    },
    sections: [{
      properties: {
        titlePage: setup.differentFirstPage,
        page: {
          size: { width: size.width * TWIPS_PER_PX, height: size.height * TWIPS_PER_PX, orientation: setup.orientation === "landscape" ? d.PageOrientation.LANDSCAPE : d.PageOrientation.PORTRAIT },
          margin: { top: inches(setup.marginTop), bottom: inches(setup.marginBottom), left: inches(setup.marginLeft), right: inches(setup.marginRight),
            header: band(setup.marginTop), footer: band(setup.marginBottom) },
        },
      },
      headers: { default: headerOf(headerText), ...(setup.differentFirstPage ? { first: headerOf("") } : {}) },
      footers: { default: footer, ...(setup.differentFirstPage ? { first: footer } : {}) },
      children: blocks(doc.content),
    }],
  });
}

// A Word file as HTML the editor reads, with the file's page breaks as
// manual breaks; the converter's warnings go to the log.
export async function docxToHtml(bytes: ArrayBuffer, warn: (m: string) => void): Promise<string> {
  const mammoth = (await import("mammoth")).default;
  const result = await mammoth.convertToHtml({ arrayBuffer: bytes }, { styleMap: PAGE_BREAK_STYLE_MAP });
  for (const m of result.messages) warn(`${m.type}: ${m.message}`);
  return liftPageBreaks(result.value);
}

const BLOCK = /^(P|H[1-6]|UL|OL|TABLE|BLOCKQUOTE|PRE|HR|DIV)$/;
const blank = (n: Node) => !(n.textContent ?? "").trim() && !(n instanceof Element && (n.tagName === "IMG" || n.querySelector("img")));
const emptyParagraph = (n: Element | null): n is Element => !!n && n.tagName === "P" && blank(n);

// The converter writes a Word page break inside its paragraph, and an
// <hr> there closes the paragraph as the HTML is read: the text after the
// break is left loose and empty paragraphs either side. The text goes into
// a paragraph of its own and the empty ones go.
export function liftPageBreaks(html: string): string {
  const doc = new DOMParser().parseFromString(html, "text/html");
  for (const hr of Array.from(doc.querySelectorAll("hr.fg-manual-page-break"))) {
    const loose: Node[] = [];
    for (let n = hr.nextSibling; n && !(n instanceof Element && BLOCK.test(n.tagName)); n = n.nextSibling) loose.push(n);
    let last: Element = hr;
    if (loose.some((n) => !blank(n))) {
      const p = doc.createElement("p");
      p.append(...loose);
      hr.after(p);
      last = p;
    } else loose.forEach((n) => n.parentNode?.removeChild(n));
    while (emptyParagraph(hr.previousElementSibling)) hr.previousElementSibling.remove();
    while (emptyParagraph(last.nextElementSibling)) last.nextElementSibling.remove();
  }
  return doc.body.innerHTML;
}

// The title a file's name gives ("Report.docx" → "Report").
export const titleFromFileName = (name: string) => name.replace(/\.docx$/i, "").trim();
