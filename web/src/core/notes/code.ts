// Where a note's text is code: fenced blocks (a line starting, after blanks
// or tabs, with three or more backticks or tildes opens one and the next
// such line closes it) and inline code spans (a run of backticks closed by a
// run of the same length). Links, tags and references inside code are text.

export type Span = readonly [from: number, to: number];

const FENCE = /^[ \t]*(`{3,}|~{3,})/;

// True when the line toggles the fenced state.
export function isFenceLine(line: string): boolean {
  return FENCE.test(line);
}

// Every line with its offset, without its line break.
export function* lines(text: string): Generator<{ text: string; from: number }> {
  let from = 0;
  for (;;) {
    const end = text.indexOf("\n", from);
    if (end < 0) {
      yield { text: text.slice(from), from };
      return;
    }
    yield { text: text.slice(from, end), from };
    from = end + 1;
  }
}

export function codeSpans(text: string): Span[] {
  const spans: Span[] = [];
  let fenceFrom = -1;
  for (const line of lines(text)) {
    const end = line.from + line.text.length;
    if (isFenceLine(line.text)) {
      if (fenceFrom < 0) fenceFrom = line.from;
      else {
        spans.push([fenceFrom, end]);
        fenceFrom = -1;
      }
      continue;
    }
    if (fenceFrom >= 0) continue;
    inlineCode(line.text, line.from, spans);
  }
  // An unclosed fence runs to the end of the text.
  if (fenceFrom >= 0) spans.push([fenceFrom, text.length]);
  return spans;
}

function inlineCode(line: string, offset: number, out: Span[]): void {
  let i = 0;
  while (i < line.length) {
    const open = line.indexOf("`", i);
    if (open < 0) return;
    let run = open;
    while (line[run] === "`") run++;
    const ticks = line.slice(open, run);
    let close = line.indexOf(ticks, run);
    while (close >= 0 && (line[close + ticks.length] === "`" || line[close - 1] === "`")) {
      let skip = close;
      while (line[skip] === "`") skip++;
      close = line.indexOf(ticks, skip);
    }
    if (close < 0) return;
    out.push([offset + open, offset + close + ticks.length]);
    i = close + ticks.length;
  }
}

// Whether [from, to) overlaps any of the sorted spans.
export function overlaps(spans: readonly Span[], from: number, to: number): boolean {
  let lo = 0;
  let hi = spans.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (spans[mid][1] <= from) lo = mid + 1;
    else hi = mid;
  }
  return lo < spans.length && spans[lo][0] < to;
}
