// Word count and reading time: runs of non-white-space on every line,
// fenced code included, except "id::" and "collapsed::" lines outside fences.
// Outside fences the marks that open a line (a heading's "#"s, quote marks,
// list bullets, a task box) are markup, not words: "# Plan" is one word.
import { isFenceLine } from "./code";
import { isHiddenPropertyLine } from "./properties";

function isSpace(c: number): boolean {
  return c === 32 || (c >= 9 && c <= 13) || c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
    c === 0x2028 || c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff;
}

function wordsIn(text: string, from: number, to: number): number {
  let n = 0;
  let inWord = false;
  for (let i = from; i < to; i++) {
    const space = isSpace(text.charCodeAt(i));
    if (!space && !inWord) n++;
    inWord = !space;
  }
  return n;
}

const LINE_MARKS = /^[ \t]*(?:#{1,6}[ \t]+|(?:>[ \t]*)+|(?:[-*+][ \t]+)(?:\[[ xX]\][ \t]+)?|\d+[.)][ \t]+)*/y;
function afterLineMarks(text: string, from: number, end: number): number {
  const c = text.charCodeAt(from);
  // Most lines open with a letter: no mark to skip.
  if (!(c === 35 || c === 62 || c === 45 || c === 42 || c === 43 || c === 32 || c === 9 || (c >= 48 && c <= 57))) return from;
  LINE_MARKS.lastIndex = from;
  const m = LINE_MARKS.exec(text);
  return m ? Math.min(end, from + m[0].length) : from;
}

export function countWords(content: string): number {
  let n = 0;
  let inFence = false;
  let from = 0;
  let colons = content.indexOf("::");
  while (from <= content.length) {
    let end = content.indexOf("\n", from);
    if (end < 0) end = content.length;
    while (colons >= 0 && colons < from) colons = content.indexOf("::", from);
    // Only lines that may be fences or property lines need a closer look.
    const c = content.charCodeAt(from);
    if (c === 96 || c === 126 || c === 32 || c === 9 || (colons >= 0 && colons < end)) {
      const line = content.slice(from, end);
      if (isFenceLine(line)) inFence = !inFence;
      else if (!inFence && isHiddenPropertyLine(line)) {
        from = end + 1;
        continue;
      }
    }
    n += wordsIn(content, inFence ? from : afterLineMarks(content, from, end), end);
    from = end + 1;
  }
  return n;
}

export function readingMinutes(words: number): number {
  return Math.max(1, Math.ceil(words / 200));
}

export const wordsLabel = (n: number) => `${n} words`;
export const readingLabel = (n: number) => `~${readingMinutes(n)} min read`;
