// What the Scripts screen says about a run: the review's line for each
// change a script recorded, the preview sentence, where in the source an
// error points, the compile failure's text and the apply texts. The
// changes are the stream engine's (engines/stream/rounds.ts has their
// shapes); nothing here runs a script.

export type Target = { handle: string; kind: string } | { kind: string; id: string };
export type ScriptChange =
  | { kind: "createFile"; handle: string; title: string; content: string; format: string }
  | { kind: "createTask"; handle: string; title: string; priority: number | null }
  | { kind: "completeTask"; target: Target; title: string | null }
  | { kind: "createEvent"; handle: string; title: string; start: string; end: string }
  | { kind: "instantiateTemplate"; handle: string; slot: string; title: string }
  | { kind: "addTags"; target: Target; tags: string[] }
  | { kind: "link"; from: Target; to: Target };

export const NOT_INITIALIZED = "Script runtime not initialized — await initStreamWasm() before use.";
export const STALE = "Script source or authority changed. Run again to review current inputs.";
export const SOURCE_CHANGED = "Script source changed. Run again before applying.";
export const UNKNOWN_SCRIPT_ERROR = "Unknown script error";
export const UNKNOWN_COMPILE_ERROR = "Unknown compile error";

// "@" and the handle for something made in the same run, else the kind, a
// blank and the first 8 characters of the id.
export function targetLabel(t: Target): string {
  return "handle" in t ? `@${t.handle}` : `${t.kind} ${t.id.slice(0, 8)}`;
}

export function changeLabel(c: ScriptChange): string {
  switch (c.kind) {
    case "createFile":
      return c.format === "markdown" ? `note "${c.title}"` : `${c.format} "${c.title}"`;
    case "createTask":
      return `task "${c.title}"${c.priority ? ` (p${c.priority})` : ""}`;
    case "completeTask":
      return `completed task "${c.title ?? ("id" in c.target ? c.target.id : `@${c.target.handle}`)}"`;
    case "createEvent":
      return `event "${c.title}"`;
    case "instantiateTemplate":
      return `from template '${c.slot}': "${c.title}"`;
    case "addTags":
      return `tag ${targetLabel(c.target)} with ${c.tags.join(", ")}`;
    case "link":
      return `link ${targetLabel(c.from)} ↔ ${targetLabel(c.to)}`;
  }
}

export function previewText(changes: number): string {
  if (changes === 0) return "— this script would make no changes";
  return `— this script would make ${changes} ${changes === 1 ? "change" : "changes"}, but nothing is applied`;
}

export function applyLabel(selected: number, total: number): string {
  return selected === total ? `Apply all (${total})` : `Apply ${selected} selected`;
}

export function stoppedText(applied: number, total: number, reason: string): string {
  return `Applied ${applied} of ${total} changes before stopping. ${reason} Review is consumed; inspect existing results before running again.`;
}

export const appliedText = (n: number) => `Applied ${n} ${n === 1 ? "change" : "changes"}.`;

// What an apply of a review's changes says: how many went in, or where a
// failure stopped the rest.
export function outcomeText(out: { applied: number; total: number; reason?: string }): string {
  return out.reason !== undefined ? stoppedText(out.applied, out.total, out.reason) : appliedText(out.applied);
}

// The hash a review keeps of the source it ran, to see at apply time that
// the source is still the one reviewed.
export async function sourceHash(text: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("");
}

// The line (and column, where given) an error message points at: "Line 3,
// column 5: ", or a colon, the line, a colon and the column (":3:5", also
// "(3:5)").
export function errorPosition(message: string): { line: number; column: number } | null {
  const words = /Line (\d+), column (\d+): /.exec(message);
  if (words) return { line: Number(words[1]), column: Number(words[2]) };
  const colons = /[:(](\d+):(\d+)\)?/.exec(message);
  if (colons) return { line: Number(colons[1]), column: Number(colons[2]) };
  return null;
}

// The compiler's column is 0-based and counts UTF-8 bytes of its line;
// the screen's is 1-based and counts characters as the editor does.
export function characterColumn(lineText: string, byteColumn: number): number {
  let bytes = 0;
  let units = 0;
  for (const ch of lineText) {
    if (bytes >= byteColumn) break;
    const cp = ch.codePointAt(0)!;
    bytes += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    units += ch.length;
  }
  // Past the text it was given (none, or a shorter one): bytes as columns.
  return units + Math.max(0, byteColumn - bytes) + 1;
}

export interface CompileMessage {
  text: string;
  location?: { line: number; column: number; lineText?: string } | null;
}

export function compileFailure(messages: CompileMessage[]): string {
  const lines = messages.map((m) => {
    const text = m.text || UNKNOWN_COMPILE_ERROR;
    const at = m.location;
    if (!at) return text;
    return `Line ${at.line}, column ${characterColumn(at.lineText ?? "", at.column)}: ${text}`;
  });
  return `This script doesn't compile.\n${lines.join("\n")}`;
}
