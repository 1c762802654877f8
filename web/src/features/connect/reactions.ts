import type { Rec } from "../../core/model/records";
// Reactions as the chat shows them: each reaction is a hidden message
// ({messageId, emoji, action} as a "reaction" or as a text payload), and
// what a bubble carries is every author's adds and removes in the order
// they were written. A person counts once per emoji however often they
// press it.

export interface ReactionPayload {
  messageId: string;
  emoji: string;
  action: "add" | "remove";
}

export interface ReactionCount {
  emoji: string;
  // Fingerprints, "me" for the user, in the order they reacted.
  who: string[];
  mine: boolean;
}

export const ME = "me";
const MAX_EMOJI = 32;

export function reactionPayload(type: unknown, content: unknown): ReactionPayload | null {
  if ((type !== "reaction" && type !== "text") || typeof content !== "string" || !content.startsWith("{")) return null;
  let p: Rec;
  try { p = JSON.parse(content) as Rec; } catch { return null; }
  if (!p || typeof p !== "object" || typeof p.messageId !== "string" || typeof p.emoji !== "string") return null;
  const emoji = p.emoji.trim();
  if (!emoji || emoji.length > MAX_EMOJI || (p.action !== "add" && p.action !== "remove")) return null;
  return { messageId: p.messageId, emoji, action: p.action };
}

export function reactionsOf(messages: Rec[]): Map<string, ReactionCount[]> {
  // messageId -> emoji -> ordered authors
  const sets = new Map<string, Map<string, string[]>>();
  const ordered = [...messages].sort((a, b) => String(a.createdAt ?? "").localeCompare(String(b.createdAt ?? "")));
  for (const m of ordered) {
    const p = reactionPayload(m.type, m.content);
    if (!p) continue;
    const author = m.direction === "sent" ? ME : typeof m.contactId === "string" ? m.contactId : null;
    if (!author) continue;
    const byEmoji = sets.get(p.messageId) ?? new Map<string, string[]>();
    sets.set(p.messageId, byEmoji);
    const who = (byEmoji.get(p.emoji) ?? []).filter((x) => x !== author);
    if (p.action === "add") who.push(author);
    if (who.length) byEmoji.set(p.emoji, who);
    else byEmoji.delete(p.emoji);
  }
  const out = new Map<string, ReactionCount[]>();
  for (const [id, byEmoji] of sets) {
    const list = [...byEmoji].map(([emoji, who]) => ({ emoji, who, mine: who.includes(ME) }));
    if (list.length) out.set(id, list);
  }
  return out;
}
