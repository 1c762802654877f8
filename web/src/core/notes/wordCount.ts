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

const isBlank = (c: number) => c === 32 || c === 9;

// After a line's opening marks: a heading's "#"s, quote marks, a list
// bullet or number with its task box. Written out by hand: a regex run
// here, on every line of a long note, made V8's timing swing tenfold.
function afterLineMarks(text: string, from: number, end: number): number {
  let i = from;
  const skipBlanks = () => { while (i < end && isBlank(text.charCodeAt(i))) i++; };
  skipBlanks();
  let hashes = 0;
  while (i + hashes < end && text.charCodeAt(i + hashes) === 35) hashes++;
  if (hashes >= 1 && hashes <= 6 && i + hashes < end && isBlank(text.charCodeAt(i + hashes))) {
    i += hashes;
    skipBlanks();
    return i;
  }
  for (;;) {
    const c = text.charCodeAt(i);
    if (c === 62) { i++; skipBlanks(); continue; }
    if ((c === 45 || c === 42 || c === 43) && i + 1 < end && isBlank(text.charCodeAt(i + 1))) {
      i += 1;
      skipBlanks();
      const box = text.charCodeAt(i + 1);
      if (text.charCodeAt(i) === 91 && (box === 32 || box === 120 || box === 88) && text.charCodeAt(i + 2) === 93 && isBlank(text.charCodeAt(i + 3))) {
        i += 3;
        skipBlanks();
      }
      continue;
    }
    let d = i;
    while (d < end && text.charCodeAt(d) >= 48 && text.charCodeAt(d) <= 57) d++;
    if (d > i && (text.charCodeAt(d) === 46 || text.charCodeAt(d) === 41) && d + 1 < end && isBlank(text.charCodeAt(d + 1))) {
      i = d + 1;
      skipBlanks();
      continue;
    }
    return i;
  }
}

export function countWords(content: string): number {
  let n = 0;
  let inFence = false;
  const hasColons = content.indexOf("::") >= 0;
  // Line by line on short strings of their own: V8 walks them faster than
  // offsets into one long text.
  for (const line of content.split("\n")) {
    let first = 0;
    while (first < line.length && isBlank(line.charCodeAt(first))) first++;
    const c = line.charCodeAt(first);
    if ((c === 96 || c === 126) && isFenceLine(line)) inFence = !inFence;
    else if (!inFence && hasColons && line.indexOf("::") >= 0 && isHiddenPropertyLine(line)) continue;
    n += wordsIn(line, inFence ? 0 : afterLineMarks(line, 0, line.length), line.length);
  }
  return n;
}

export function readingMinutes(words: number): number {
  return Math.max(1, Math.ceil(words / 200));
}

export const wordsLabel = (n: number) => `${n} words`;
export const readingLabel = (n: number) => `~${readingMinutes(n)} min read`;
