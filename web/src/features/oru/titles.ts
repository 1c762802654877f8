// Titles for conversations nobody has named, asked of the model in the
// background after the first answer. One window titles at a time (a Web
// Lock taken only when free), and a day's requests are capped so titling
// never costs the user more than a few cheap calls.
import { streamChat, type Fetch } from "../../core/oru/providers";
import type { ConversationStore, ConversationView } from "../../core/data/oru/records";
import type { OruSetup } from "./conversation";

export const TITLES_LOCK = "fg-oru-background-titles";
export const TITLES_BUDGET_KEY = "fg.oru.backgroundTitles";
export const TITLES_PER_DAY = 40;

type TitleState = { title?: string | null; messages: { role: string; text: string }[] };
export interface TitleRules {
  titleStep(state: TitleState): "ask" | "wait" | "done";
  titlePrompt(state: TitleState): string;
  parseTitle(reply: string): string;
}

export interface TitlerDeps {
  rules: TitleRules;
  conversations: Pick<ConversationStore, "get" | "append">;
  fetch: Fetch;
  today: () => string;
  storage?: Pick<Storage, "getItem" | "setItem">;
  locks?: Pick<LockManager, "request"> | null;
}

const stateOf = (view: ConversationView): TitleState => ({
  title: view.title,
  messages: view.messages
    .map((m) => ({ role: m.role, text: m.parts.filter((p) => p.type === "text").map((p) => (p as { text: string }).text).join("") }))
    .filter((m) => m.text.trim()),
});

// Spends one of today's requests, or answers false when none is left.
function spend(storage: Pick<Storage, "getItem" | "setItem">, today: string): boolean {
  let used = 0;
  try {
    const v = JSON.parse(storage.getItem(TITLES_BUDGET_KEY) ?? "null") as { day?: string; used?: number } | null;
    if (v?.day === today && typeof v.used === "number") used = v.used;
  } catch {
    // A damaged record counts as a fresh day.
  }
  if (used >= TITLES_PER_DAY) return false;
  storage.setItem(TITLES_BUDGET_KEY, JSON.stringify({ day: today, used: used + 1 }));
  return true;
}

export function backgroundTitler(deps: TitlerDeps) {
  const storage = deps.storage ?? localStorage;
  const locks = deps.locks === undefined ? (globalThis.navigator?.locks ?? null) : deps.locks;
  const withLock = <T>(work: () => Promise<T | null>): Promise<T | null> =>
    locks ? (locks.request(TITLES_LOCK, { ifAvailable: true }, async (lock) => (lock ? await work() : null)) as Promise<T | null>) : work();

  // The title written, or null when none was due, the lock or the budget
  // said no, or the model gave nothing usable. Never throws: a title is a
  // nicety, and the conversation is fine without one.
  return async function title(id: string, setup: OruSetup): Promise<string | null> {
    try {
      const view = await deps.conversations.get(id);
      if (!view || deps.rules.titleStep(stateOf(view)) !== "ask") return null;
      return await withLock(async () => {
        if (!spend(storage, deps.today())) return null;
        const prompt = deps.rules.titlePrompt(stateOf(view));
        let reply = "";
        for await (const e of streamChat(setup.provider, { model: setup.model, messages: [{ role: "user", content: prompt }], maxTokens: 40 }, deps.fetch)) {
          if (e.type === "delta") reply += e.text;
        }
        const title = deps.rules.parseTitle(reply);
        if (!title) return null;
        // Named by the user while the model thought: theirs stays.
        const now = await deps.conversations.get(id);
        if (!now || now.title.trim()) return null;
        await deps.conversations.append(id, [], { title });
        return title;
      });
    } catch {
      return null;
    }
  };
}
