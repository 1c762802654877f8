// The assistant's reading of Reader Files and its moving of the Reader open
// on the screen. A PDF's text is the reader engine's, page by page, as the
// screen's "Ask Oru about this page" reads it; a book's is its chapters'
// text in parts, or the page the open Reader shows. The engine checks the
// File (the assistant's access, the trash) before any of these is asked.
import type { WorkspaceServices } from "../../core/workspace/services";
import { documentOf, type ReaderDocumentPart } from "../../core/data/reader";
import { ReaderClient } from "../../core/engines/reader/client";
import { PAGE_TEXT_LIMIT, pageTextFor, pdfPage, readPosition } from "./layout";
import { openReader, type ReaderGo, type ReaderPlace } from "./open";
import type { Book, TocEntry } from "./book";

type Parser = { parseFromString(text: string, type: DOMParserSupportedType): Document };

export interface ReaderHostDeps {
  // A client of the reader engine (its worker on the page).
  pdf?: () => Pick<ReaderClient, "parse" | "read" | "dispose">;
  parser?: () => Parser;
  // How long the screen may take to show a place.
  settleMs?: number;
}

export interface ReadInput { page?: number; chapter?: number; part?: number }
export interface Read { where: string; text: string; next: string }

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

// A chapter's words as a reader reads them: its body's text, white space
// collapsed, without style sheets or scripts.
const BLOCKS = "p, h1, h2, h3, h4, h5, h6, li, dt, dd, div, section, article, aside, header, footer, blockquote, pre, figcaption, tr, td, th, br, hr";
export function chapterText(content: string, parser: Parser): string {
  const doc = parser.parseFromString(content, "text/html");
  for (const el of Array.from(doc.querySelectorAll("script, style, noscript, template"))) el.remove();
  // Blocks stand apart as they do on the page: "<h1>One</h1><p>Two" reads "One Two".
  for (const el of Array.from(doc.querySelectorAll(BLOCKS))) el.append(doc.createTextNode(" "));
  return (doc.body?.textContent ?? "").replace(/\s+/g, " ").trim();
}

// The text in parts of at most the page limit, each ending between words
// where one is near, never inside a surrogate pair.
export function textParts(text: string, limit = PAGE_TEXT_LIMIT): string[] {
  const parts: string[] = [];
  let from = 0;
  while (from < text.length) {
    let to = Math.min(text.length, from + limit);
    if (to < text.length) {
      const space = text.lastIndexOf(" ", to);
      if (space > from + limit - 400) to = space;
      else if (/[\uDC00-\uDFFF]/.test(text[to])) to--;
    }
    parts.push(text.slice(from, to).trim());
    from = to;
  }
  return parts.length ? parts : [""];
}

function labelOf(toc: TocEntry[], index: number): string {
  for (const e of toc) {
    if (e.spineIndex === index && e.label.trim()) return e.label.trim();
    const inner = labelOf(e.children, index);
    if (inner) return inner;
  }
  return "";
}

const whereOf = (p: ReaderPlace) =>
  p.chapter === undefined ? `page ${p.page} of ${p.pages}` : `chapter ${p.chapter} of ${p.chapters}, page ${p.page} of ${p.pages}`;

export function readerHost(s: Pick<WorkspaceServices, "files" | "reader">, deps: ReaderHostDeps = {}) {
  const parser = deps.parser ?? (() => new DOMParser());
  const pdf = deps.pdf ?? (() => new ReaderClient());
  const settleMs = deps.settleMs ?? 5000;

  async function documentFor(id: string): Promise<{ document: ReaderDocumentPart; bytes: Uint8Array }> {
    const document = documentOf(await s.files.getCatalog(id));
    if (!document) throw new Error("it holds no book or PDF yet");
    const bytes = await s.reader.bytes(document);
    if (!bytes) throw new Error("its document is not on this device yet");
    return { document, bytes };
  }
  async function bookOf(document: ReaderDocumentPart, bytes: Uint8Array): Promise<Book> {
    try {
      return document.documentType === "epub"
        ? await (await import("./epub")).parseEpub(bytes, parser())
        : (await import("./mobi")).parseMobi(bytes);
    } catch (e) {
      throw new Error(`the book cannot be read (${e instanceof Error ? e.message : String(e)})`);
    }
  }
  const checkChapter = (chapter: number, chapters: number) => {
    if (chapter > chapters) throw new Error(`it has ${plural(chapters, "chapter", "chapters")}`);
  };

  async function readPdf(id: string, document: ReaderDocumentPart, bytes: Uint8Array, input: ReadInput): Promise<Read> {
    if (input.chapter !== undefined || input.part !== undefined) throw new Error("a PDF is read by page, not by chapter or part");
    const client = pdf();
    try {
      const { pageCount: pages } = await client.parse("pdf", bytes);
      const page = input.page ?? openReader(id)?.place()?.page ?? pdfPage(document.position, pages);
      if (page > pages) throw new Error(`it has ${plural(pages, "page", "pages")}`);
      const answer = (await client.read({ type: "text", from: page - 1 })) as { pages?: { text?: unknown }[] };
      const text = answer.pages?.[0]?.text;
      return {
        where: `page ${page} of ${pages}`, text: pageTextFor(typeof text === "string" ? text : ""),
        next: page < pages ? `page ${page + 1} follows` : "that is the last page",
      };
    } finally {
      client.dispose();
    }
  }

  async function readBook(id: string, document: ReaderDocumentPart, bytes: Uint8Array, input: ReadInput): Promise<Read> {
    if (input.page !== undefined) throw new Error("a book is read by chapter and part; page is for PDFs");
    const shown = openReader(id)?.place();
    // Without a place, what the user sees, as "Ask Oru about this page" hands it over.
    if (input.chapter === undefined && input.part === undefined && shown?.text !== undefined)
      return { where: `the page the user sees (${whereOf(shown)})`, text: pageTextFor(shown.text), next: "" };
    const book = await bookOf(document, bytes);
    const chapters = book.spine.length;
    const chapter = input.chapter ?? shown?.chapter ?? Math.min(chapters, (readPosition(document.position)?.chapterIndex ?? 0) + 1);
    checkChapter(chapter, chapters);
    const parts = textParts(chapterText(book.spine[chapter - 1].content, parser()));
    const part = input.part ?? 1;
    if (part > parts.length) throw new Error(`chapter ${chapter} has ${plural(parts.length, "part", "parts")}`);
    const label = labelOf(book.toc, chapter - 1);
    return {
      where: `chapter ${chapter} of ${chapters}${label ? ` (“${label}”)` : ""}, part ${part} of ${parts.length}`,
      text: parts[part - 1],
      next: part < parts.length ? `part ${part + 1} of the chapter follows` : chapter < chapters ? `chapter ${chapter + 1} follows` : "that is the end of the book",
    };
  }

  return {
    // The Reader in front on the screen.
    async open(): Promise<{ id: string } | null> {
      const r = openReader();
      return r ? { id: r.fileId } : null;
    },
    async read(id: string, input: ReadInput = {}): Promise<Read> {
      const { document, bytes } = await documentFor(id);
      return document.documentType === "pdf" ? readPdf(id, document, bytes, input) : readBook(id, document, bytes, input);
    },
    // Answers where the Reader showed before too, so the model can turn it back.
    async navigate(id: string, input: ReaderGo = {}): Promise<{ where: string; before: string }> {
      const screen = openReader(id);
      if (!screen) throw new Error("it is no longer open on the user's screen");
      if (input.page === undefined && input.chapter === undefined && input.text === undefined) throw new Error("give a page, a chapter or words to go to");
      const to: ReaderGo = { ...input };
      if (screen.documentType === "pdf") {
        if (input.chapter !== undefined) throw new Error("a PDF has pages, not chapters");
      } else {
        const { document, bytes } = await documentFor(id);
        const book = await bookOf(document, bytes);
        if (input.chapter !== undefined) checkChapter(input.chapter, book.spine.length);
        if (input.text !== undefined) {
          // The first chapter (from the one given) whose words hold them.
          const needle = input.text.replace(/\s+/g, " ").trim().toLowerCase();
          const from = (input.chapter ?? 1) - 1;
          const found = book.spine.findIndex((c, i) => i >= from && chapterText(c.content, parser()).toLowerCase().includes(needle));
          if (found < 0) throw new Error(`no chapter holds ${JSON.stringify(input.text)}`);
          to.chapter = found + 1;
          to.text = input.text.replace(/\s+/g, " ").trim();
        }
      }
      let timer: ReturnType<typeof setTimeout> | undefined;
      const late = new Promise<never>((_, reject) => { timer = setTimeout(() => reject(new Error("the Reader did not show the place in time")), settleMs); });
      const was = screen.place();
      try {
        return { where: whereOf(await Promise.race([screen.go(to), late])), before: was ? whereOf(was) : "" };
      } finally {
        clearTimeout(timer);
      }
    },
  };
}
