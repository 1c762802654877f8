// One tag tokenizer for every place that reads "#name" out of text. Each
// context has its own grammar:
//   NOTE_TAGS          note text, the file index and the editor;
//   TODAY_QUICK_ADD    the quick add of the Today screen ("#" and a word);
//   TASK_QUICK_ADD     the quick add of the task views (letters, digits, "_", "-");
//   IMPORT_MARKDOWN    imported Markdown, text and Obsidian notes;
//   IMPORT_EXPORT      the Markdown export of another notes application;
//   IMPORT_LOGSEQ      Logseq pages (and "#[[name]]").
// Mentions of persons ("@[name]") follow the note grammar's preceding rule.
import { codeSpans, lines, overlaps, type Span } from "./code";
import { isPropertyLine } from "./properties";

export interface TagGrammar {
  // The name's first character and the characters that may follow it.
  first: RegExp;
  rest: RegExp;
  // Characters allowed right before the "#" besides white space; the start
  // of the text (or line) always is.
  openers: string;
  // "#[name]" (note) or "#[[name]]" (Logseq) for names with spaces.
  bracket: "none" | "single" | "double";
  // A "#" first on its line is a heading mark, never a tag.
  headingAtLineStart: boolean;
  // Lines that are Markdown headings hold no tags.
  skipHeadingLines: boolean;
  // "a/b/c" also names "a" and "a/b".
  nestedParents: boolean;
  lowerCase: boolean;
  skipCode: boolean;
  skipPropertyLines: boolean;
}

const WORD = /[\p{L}\p{N}\p{M}_]/u;
const base: TagGrammar = {
  first: WORD, rest: WORD, openers: "", bracket: "none", headingAtLineStart: false, skipHeadingLines: false,
  nestedParents: false, lowerCase: false, skipCode: false, skipPropertyLines: false,
};

export const NOTE_TAGS: TagGrammar = {
  ...base, rest: /[\p{L}\p{N}\p{M}_/-]/u, openers: "([{'\"", bracket: "single", skipCode: true,
};
export const TODAY_QUICK_ADD: TagGrammar = base;
export const TASK_QUICK_ADD: TagGrammar = { ...base, first: /[\p{L}\p{N}_-]/u, rest: /[\p{L}\p{N}_-]/u };
export const IMPORT_MARKDOWN: TagGrammar = {
  ...base, first: /\p{L}/u, rest: /[\p{L}\p{N}\p{M}_/-]/u, headingAtLineStart: true, lowerCase: true,
};
export const IMPORT_EXPORT: TagGrammar = {
  ...base, first: /\p{L}/u, rest: /[\p{L}\p{N}\p{M}_/.-]/u, skipHeadingLines: true, nestedParents: true, lowerCase: true,
};
export const IMPORT_LOGSEQ: TagGrammar = {
  ...base, rest: /[\p{L}\p{N}\p{M}_/-]/u, bracket: "double", lowerCase: true, skipCode: true, skipPropertyLines: true,
};

export interface TagToken {
  name: string;
  from: number;
  to: number;
  bracketed: boolean;
}

const HEADING = /^#{1,6}\s/;
const SPACE = /\s/u;

function mayStartAt(text: string, at: number, grammar: TagGrammar, lineStart: number): boolean {
  if (at === lineStart) return !grammar.headingAtLineStart;
  const prev = text[at - 1];
  return SPACE.test(prev) || grammar.openers.includes(prev);
}

function readName(text: string, at: number, grammar: TagGrammar): { name: string; end: number; bracketed: boolean } | null {
  if (grammar.bracket !== "none" && text[at] === "[") {
    const open = grammar.bracket === "double" ? "[[" : "[";
    const close = grammar.bracket === "double" ? "]]" : "]";
    if (!text.startsWith(open, at)) return null;
    const end = text.indexOf(close, at + open.length);
    const name = end < 0 ? "" : text.slice(at + open.length, end);
    if (!name.trim() || /[\n[\]]/.test(name)) return null;
    return { name: name.trim(), end: end + close.length, bracketed: true };
  }
  // Code points, not UTF-16 units: names may hold letters beyond the BMP.
  let end = at;
  const first = text.codePointAt(end);
  if (first === undefined || !grammar.first.test(String.fromCodePoint(first))) return null;
  end += first > 0xffff ? 2 : 1;
  for (;;) {
    const c = text.codePointAt(end);
    if (c === undefined || !grammar.rest.test(String.fromCodePoint(c))) break;
    end += c > 0xffff ? 2 : 1;
  }
  // A trailing "/" or "." ends a sentence, not a name.
  while (end > at + 1 && /[/.]/.test(text[end - 1])) end--;
  return { name: text.slice(at, end), end, bracketed: false };
}

function scan(text: string, sigil: string, grammar: TagGrammar): TagToken[] {
  const code: readonly Span[] = grammar.skipCode ? codeSpans(text) : [];
  const out: TagToken[] = [];
  for (const line of lines(text)) {
    if (line.text.indexOf(sigil) < 0) continue;
    if (grammar.skipHeadingLines && HEADING.test(line.text)) continue;
    if (grammar.skipPropertyLines && isPropertyLine(line.text)) continue;
    let i = line.text.indexOf(sigil);
    while (i >= 0) {
      const at = line.from + i;
      const read = mayStartAt(text, at, grammar, line.from) ? readName(text, at + 1, grammar) : null;
      if (read && !overlaps(code, at, read.end)) {
        const name = grammar.lowerCase ? read.name.toLowerCase() : read.name;
        out.push({ name, from: at, to: read.end, bracketed: read.bracketed });
        i = read.end - line.from;
      } else i += 1;
      i = line.text.indexOf(sigil, i);
    }
  }
  return out;
}

export function findTags(text: string, grammar: TagGrammar = NOTE_TAGS): TagToken[] {
  return scan(text, "#", grammar);
}

// The distinct tag names, in first-seen order (case-insensitive), with the
// parents of nested names where the grammar asks for them.
export function tagNames(text: string, grammar: TagGrammar = NOTE_TAGS): string[] {
  const seen = new Map<string, string>();
  const add = (name: string) => {
    const key = name.toLowerCase();
    if (!seen.has(key)) seen.set(key, name);
  };
  for (const t of findTags(text, grammar)) {
    if (grammar.nestedParents) {
      const parts = t.name.split("/");
      for (let i = 1; i < parts.length; i++) add(parts.slice(0, i).join("/"));
    }
    add(t.name);
  }
  return [...seen.values()];
}

// Mentions of persons: "@[name]" under the note grammar's preceding rule.
const MENTION_GRAMMAR: TagGrammar = { ...NOTE_TAGS, first: /(?!)/, bracket: "single" };
export function findMentions(text: string): TagToken[] {
  return scan(text, "@", MENTION_GRAMMAR);
}

// The two written forms of a note tag: "#name", or "#[name]" when the name
// is not a plain one.
export function writeTag(name: string): string {
  return /^[\p{L}\p{N}\p{M}_][\p{L}\p{N}\p{M}_/-]*$/u.test(name) ? `#${name}` : `#[${name}]`;
}
