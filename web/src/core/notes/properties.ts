// Property lines: "key:: value". "alias::" names other titles of the note,
// "id::" carries a block identifier, "collapsed::" keeps folding; the last
// two are hidden in rendered text and not counted as words.

const PROPERTY = /^[ \t]*([\p{L}\p{N}_][\p{L}\p{N}_.-]*)::(?:[ \t]+(.*)|[ \t]*)$/u;
export const HIDDEN_PROPERTIES: ReadonlySet<string> = new Set(["id", "collapsed"]);

export function parseProperty(line: string): { key: string; value: string } | null {
  const m = PROPERTY.exec(line);
  return m ? { key: m[1], value: (m[2] ?? "").trim() } : null;
}

export function isPropertyLine(line: string): boolean {
  return PROPERTY.test(line);
}

export function isHiddenPropertyLine(line: string): boolean {
  const p = parseProperty(line);
  return p !== null && HIDDEN_PROPERTIES.has(p.key.toLowerCase());
}

// The note's aliases, from every "alias::" line, comma-separated, each
// unwrapped when written as a wiki link, blanks dropped.
export function aliases(text: string): string[] {
  const out: string[] = [];
  for (const line of text.split("\n")) {
    const p = parseProperty(line);
    if (!p || p.key.toLowerCase() !== "alias") continue;
    for (const part of p.value.split(",")) {
      const m = /^\[\[([^[\]|]+)(?:\|[^[\]]*)?\]\]$/.exec(part.trim());
      const alias = (m ? m[1] : part).trim();
      if (alias && !out.includes(alias)) out.push(alias);
    }
  }
  return out;
}
