// Exported Apple Notes: HTML files turned into Markdown by walking the
// parsed document (never by patterns over the markup), Markdown and text
// files taken as they are.
import { MARKDOWN_EXTENSIONS, noteTitle, splitFrontMatter } from "./markdown";
import { errorText, hasExtension, type NotesReadResult, type ParsedNote, type SourceFile } from "./types";

const HTML_EXTENSIONS = [".html", ".htm"] as const;
// Content that is never text of the note.
const DROPPED = new Set(["script", "style", "head", "template", "noscript", "iframe", "object", "embed", "svg", "math", "title"]);
const SAFE_LINK = /^(https?:|mailto:|fg-local:)/i;
const SAFE_IMAGE = /^(https?:|fg-local:)/i;

export type HtmlParser = (html: string) => Document;
const defaultParser: HtmlParser = (html) => new DOMParser().parseFromString(html, "text/html");

// An address is kept only when its scheme is one the note may link to.
export function safeHref(href: string | null, images = false): string | null {
  if (!href) return null;
  const trimmed = href.trim();
  return (images ? SAFE_IMAGE : SAFE_LINK).test(trimmed) ? trimmed : null;
}

const ELEMENT = 1;
const TEXT = 3;
const HTML_SPACE = /[ \t\n\r\f]+/g;

// One element's Markdown from its children's.
function render(el: Element, tag: string, inner: string, inPre: boolean): string {
  switch (tag) {
    case "h1": case "h2": case "h3": case "h4":
      return `\n${"#".repeat(Number(tag[1]))} ${inner.trim()}\n\n`;
    case "b": case "strong": return wrap(inner, "**");
    case "i": case "em": return wrap(inner, "*");
    case "s": case "strike": case "del": return wrap(inner, "~~");
    case "a": {
      const href = safeHref(el.getAttribute("href"));
      return href ? `[${inner.trim() || href}](${href})` : inner;
    }
    case "ul": case "ol": return `\n${inner}\n`;
    case "li": {
      const todo = (el.getAttribute("class") ?? "").toLowerCase().includes("todo");
      return `${todo ? "- [ ] " : "- "}${inner.trim()}\n`;
    }
    case "br": return "\n";
    case "p": return `${inner.trim()}\n\n`;
    case "div": return `${inner}\n`;
    case "code": return inPre ? inner : `\`${inner}\``;
    case "pre": return `\n\`\`\`\n${inner.replace(/\n+$/, "")}\n\`\`\`\n`;
    case "blockquote": return `\n${inner.trim().split("\n").map((l) => `> ${l}`).join("\n")}\n\n`;
    case "img": {
      const src = safeHref(el.getAttribute("src"), true);
      return src ? `![${(el.getAttribute("alt") ?? "").trim()}](${src})` : "";
    }
    default: return inner;
  }
}

interface Frame {
  el: Element;
  tag: string;
  inPre: boolean;
  children: Node[];
  next: number;
  parts: string[];
}

// Depth-first without recursion: a document nested thousands deep is read
// like any other.
function walk(root: Element): string {
  const frame = (el: Element, inPre: boolean): Frame => {
    const tag = el.tagName.toLowerCase();
    return { el, tag, inPre, children: [...el.childNodes], next: 0, parts: [] };
  };
  const stack: Frame[] = [frame(root, false)];
  let result = "";
  while (stack.length) {
    const top = stack[stack.length - 1];
    if (top.next < top.children.length) {
      const child = top.children[top.next++];
      const childPre = top.inPre || top.tag === "pre";
      if (child.nodeType === TEXT) {
        const text = child.textContent ?? "";
        top.parts.push(childPre ? text : text.replace(HTML_SPACE, " "));
      } else if (child.nodeType === ELEMENT && !DROPPED.has((child as Element).tagName.toLowerCase())) {
        stack.push(frame(child as Element, childPre));
      }
      continue;
    }
    stack.pop();
    const out = render(top.el, top.tag, top.parts.join(""), top.inPre);
    if (stack.length) stack[stack.length - 1].parts.push(out);
    else result = out;
  }
  return result;
}

function wrap(text: string, mark: string): string {
  const t = text.trim();
  if (!t) return text;
  // Keep the spaces around the words outside the marks.
  const lead = text.match(/^\s*/)?.[0] ?? "";
  const trail = text.match(/\s*$/)?.[0] ?? "";
  return `${lead}${mark}${t}${mark}${trail}`;
}

export function htmlToMarkdown(html: string, parse: HtmlParser = defaultParser): string {
  const doc = parse(html);
  const root = doc.body ?? doc.documentElement;
  const text = root ? walk(root) : "";
  // Spaces between block elements are no indentation; a fenced block's are.
  let fenced = false;
  return text
    .split("\n")
    .map((l) => {
      if (l === "```") fenced = !fenced;
      return fenced ? l.replace(/[ \t]+$/, "") : l.trim();
    })
    .join("\n")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

export async function importAppleNotes(files: SourceFile[], parse: HtmlParser = defaultParser): Promise<NotesReadResult> {
  const notes: ParsedNote[] = [];
  const errors: NotesReadResult["errors"] = [];
  let skipped = 0;
  for (const f of files) {
    const html = hasExtension(f.name, HTML_EXTENSIONS);
    if (!html && !hasExtension(f.name, MARKDOWN_EXTENSIONS)) {
      skipped++;
      continue;
    }
    try {
      const text = await f.text();
      const { metadata, content } = html ? { metadata: {}, content: htmlToMarkdown(text, parse) } : splitFrontMatter(text);
      const title = noteTitle(metadata, content, f.name.replace(/\.html?$/i, ".md"));
      notes.push({ title, content, format: "markdown", fileName: f.name, relativePath: f.path, tagNames: [] });
    } catch (e) {
      errors.push({ file: f.path, error: errorText(e) });
    }
  }
  return { source: "apple-notes", notes, totalFiles: files.length, skippedFiles: skipped, errors };
}
