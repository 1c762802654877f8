// Chat bubble text: fenced code blocks, then inside other text, in order of
// recognition, inline code, web addresses, **bold**, ~~strike~~, *italic*
// and _italic_. The result is a tree the view renders as elements, never
// as HTML, so nothing a sender writes can become markup.

export type Inline =
  | { kind: "text"; text: string }
  | { kind: "code"; text: string }
  | { kind: "link"; href: string }
  | { kind: "bold" | "strike" | "italic"; children: Inline[] };

export type Block =
  | { kind: "code"; language: string | null; text: string }
  | { kind: "text"; children: Inline[] };

// Left outside a link when it ends one: the end of a sentence, a quote, or
// a closing formatting marker.
const TRAILING = new Set([".", ",", ";", ":", "!", "?", "\"", "'", "*", "_", "~"]);
const WORD = /[\p{L}\p{N}_]/u;

const blank = (s: string) => s.trim() === "";

function pushText(out: Inline[], text: string) {
  if (!text) return;
  const last = out[out.length - 1];
  if (last?.kind === "text") last.text += text;
  else out.push({ kind: "text", text });
}

// A pair of markers around non-blank text, from i; the closing marker's
// index, or -1.
function closing(s: string, i: number, marker: string, isWordBound: boolean): number {
  let j = s.indexOf(marker, i + marker.length);
  while (j >= 0) {
    const inner = s.slice(i + marker.length, j);
    const after = s[j + marker.length];
    const ok = !blank(inner) && inner[0] !== " " && inner[inner.length - 1] !== " " && !(isWordBound && after !== undefined && WORD.test(after));
    if (ok && !(marker === "*" && s[j + 1] === "*")) return j;
    j = s.indexOf(marker, j + 1);
  }
  return -1;
}

export function formatInline(s: string): Inline[] {
  const out: Inline[] = [];
  let i = 0;
  while (i < s.length) {
    const c = s[i];
    const prev = i > 0 ? s[i - 1] : "";
    if (c === "`") {
      const j = s.indexOf("`", i + 1);
      if (j > i + 1) {
        out.push({ kind: "code", text: s.slice(i + 1, j) });
        i = j + 1;
        continue;
      }
    }
    if ((c === "h" || c === "H") && !WORD.test(prev)) {
      const m = /^https?:\/\/[^\s<>]+/i.exec(s.slice(i));
      if (m) {
        let href = m[0];
        // A closing parenthesis the address did not open belongs to the
        // sentence around it.
        const unbalanced = (h: string) => h.endsWith(")") && h.split(")").length > h.split("(").length;
        while (href.length && (TRAILING.has(href[href.length - 1]) || unbalanced(href))) href = href.slice(0, -1);
        if (/^https?:\/\/[^/?#]/i.test(href)) {
          out.push({ kind: "link", href });
          i += href.length;
          continue;
        }
      }
    }
    const pair = (marker: string, kind: "bold" | "strike" | "italic", wordBound = false) => {
      if (!s.startsWith(marker, i)) return false;
      if (wordBound && WORD.test(prev)) return false;
      const j = closing(s, i, marker, wordBound);
      if (j < 0) return false;
      out.push({ kind, children: formatInline(s.slice(i + marker.length, j)) });
      i = j + marker.length;
      return true;
    };
    if (c === "*" && s[i + 1] === "*" ? pair("**", "bold") : false) continue;
    if (c === "~" && pair("~~", "strike")) continue;
    if (c === "*" && s[i + 1] !== "*" && pair("*", "italic")) continue;
    if (c === "_" && pair("_", "italic", true)) continue;
    pushText(out, c);
    i += 1;
  }
  return out;
}

// Fenced blocks (three backticks, an optional language on the same line,
// the content, three backticks) become code; the text between them is
// formatted inline. An unclosed fence is plain text.
export function formatMessage(text: string): Block[] {
  const blocks: Block[] = [];
  const fence = /```([^\n`]*)\n([\s\S]*?)\n?```/g;
  let at = 0;
  for (let m = fence.exec(text); m; m = fence.exec(text)) {
    const before = text.slice(at, m.index).replace(/\n$/, "");
    if (before) blocks.push({ kind: "text", children: formatInline(before) });
    const language = m[1].trim();
    blocks.push({ kind: "code", language: language || null, text: m[2] });
    at = m.index + m[0].length;
    if (text[at] === "\n") at += 1;
  }
  const rest = text.slice(at);
  if (rest || !blocks.length) blocks.push({ kind: "text", children: formatInline(rest) });
  return blocks;
}

// Long messages fold behind "Show more".
export const FOLD_CHARACTERS = 700;
export const FOLD_LINES = 14;
export const folds = (text: string) => text.length > FOLD_CHARACTERS || text.split("\n").length > FOLD_LINES;

export function typingLine(names: string[]): string {
  if (names.length === 0) return "";
  if (names.length === 1) return `${names[0]} is typing`;
  if (names.length === 2) return `${names[0]} and ${names[1]} are typing`;
  return `${names[0]} and ${names.length - 1} others are typing`;
}
