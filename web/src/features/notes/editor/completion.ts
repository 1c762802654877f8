// Suggestions while typing: note titles after "[[", tags after "#", persons
// after "@[", blocks after "((". Each source answers for the note and
// profile that were open when it was asked; an answer that comes back
// after either changed is dropped with the editor's reference codes.
import type { Completion, CompletionContext, CompletionResult } from "@codemirror/autocomplete";

export const REFERENCE_TARGET_CHANGED = "v2_editor_reference_target_changed";
export const REFERENCES_LOADING = "v2_editor_references_loading";
export const REFERENCES_INACTIVE = "v2_editor_references_inactive";
export const BLOCK_SUGGESTIONS = 30;

export interface SuggestionSources {
  // The note and profile now open (compared before an answer is used).
  target(): { noteId: string; profileId: string } | null;
  ready(): boolean;
  titles(query: string): string[];
  tags(query: string): string[];
  blocks(query: string): { id: string | null; fileId: string; text: string }[];
}

export function guard<T>(sources: SuggestionSources, asked: { noteId: string; profileId: string } | null, answer: T): T {
  if (!asked) throw new Error(REFERENCES_INACTIVE);
  const now = sources.target();
  if (!now) throw new Error(REFERENCES_INACTIVE);
  if (now.noteId !== asked.noteId || now.profileId !== asked.profileId) throw new Error(REFERENCE_TARGET_CHANGED);
  return answer;
}

// Blocks whose text starts with the query (ignoring case) first, then
// those that contain it; at most 30.
export function rankBlocks<T extends { text: string }>(blocks: readonly T[], query: string): T[] {
  const q = query.toLowerCase();
  const starts: T[] = [];
  const contains: T[] = [];
  for (const b of blocks) {
    const text = b.text.toLowerCase();
    if (!b.text.trim()) continue;
    if (text.startsWith(q)) starts.push(b);
    else if (text.includes(q)) contains.push(b);
    if (starts.length >= BLOCK_SUGGESTIONS) break;
  }
  return [...starts, ...contains].slice(0, BLOCK_SUGGESTIONS);
}

export function noteCompletions(sources: SuggestionSources, chooseBlock: (b: { id: string | null; fileId: string; text: string }) => Promise<string | null>) {
  return (context: CompletionContext): CompletionResult | null => {
    if (!sources.ready()) return null;
    const asked = sources.target();
    const wiki = context.matchBefore(/\[\[[^[\]\n|]*$/);
    if (wiki) {
      const query = wiki.text.slice(2);
      const options: Completion[] = guard(sources, asked, sources.titles(query)).map((title) => ({
        label: title, type: "text", apply: `${title}]]`,
      }));
      return { from: wiki.from + 2, options, filter: false };
    }
    const tag = context.matchBefore(/(?:^|[\s([{'"])#[\p{L}\p{N}_][\p{L}\p{N}_/-]*$/u);
    if (tag) {
      const hash = tag.text.lastIndexOf("#");
      const options = guard(sources, asked, sources.tags(tag.text.slice(hash + 1))).map((name) => ({ label: name, type: "keyword" }));
      return { from: tag.from + hash + 1, options, validFor: /^[\p{L}\p{N}_/-]*$/u };
    }
    const block = context.matchBefore(/\(\([^()\n]*$/);
    if (block) {
      const query = block.text.slice(2);
      const found = guard(sources, asked, sources.blocks(query));
      const options: Completion[] = found.map((b) => ({
        label: b.text.length > 80 ? `${b.text.slice(0, 77)}…` : b.text,
        type: "variable",
        apply: async (view, _c, from, to) => {
          const id = await chooseBlock(b);
          if (id) view.dispatch({ changes: { from, to, insert: `${id}))` } });
        },
      }));
      return { from: block.from + 2, options, filter: false };
    }
    return null;
  };
}
