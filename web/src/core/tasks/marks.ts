// "#name" marks in a quick-added title: each names a tag. What a screen does
// with a title that is only marks, and which priority and colour a new task
// or tag gets, is that screen's own rule.

const MARK = /(^|\s)#([\p{L}\p{N}_-]+)/gu;

export interface Marked {
  // The title without its marks, runs of white space collapsed.
  rest: string;
  // The tag names, each once (ignoring case), as first written.
  names: string[];
}

export function tagMarks(text: string): Marked {
  const names: string[] = [];
  const seen = new Set<string>();
  const rest = text.replace(MARK, (_all, lead: string, name: string) => {
    const key = name.toLowerCase();
    if (!seen.has(key)) {
      seen.add(key);
      names.push(name);
    }
    return lead;
  });
  return { rest: rest.replace(/\s+/g, " ").trim(), names };
}
