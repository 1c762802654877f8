// The sorting of one mail account in the workspace store: shown at once,
// written in the background one change after another in the order they
// were made. A failed write says why and the stored sorting is read again,
// so what shows is what is kept.
import type { CredentialStore } from "../../core/credentials";
import type { StoreChanges } from "../../core/workspace/changes";
import { MAIL_COLLECTIONS, type MailAdapter, type MailCollection } from "../../core/store/mail";
import type { RecordStore } from "../../core/store/records";
import {
  emptySorting, saveFailedText, type Box, type MailNote, type Pile, type PileEntry, type SenderDecision, type Sorting,
} from "./sorting";
import type { Rec } from "../../core/model/records";

export interface SortingDeps {
  engine: MailAdapter;
  store: RecordStore;
  key: () => Promise<Uint8Array>;
  accountId: string;
  now?: () => string;
  changes?: StoreChanges;
}

export interface SortingView { sorting: Sorting; error: string | null; loaded: boolean }

export const PILE_TEXT_LIMIT = 512;
// At most 512 characters (code points, as the store counts them).
export const clipText = (s: string, limit = PILE_TEXT_LIMIT) => {
  const chars = Array.from(s);
  return chars.length <= limit ? s : chars.slice(0, limit).join("");
};

export class SortingStore {
  private view: SortingView = { sorting: emptySorting(), error: null, loaded: false };
  private readonly listeners = new Set<(v: SortingView) => void>();
  private queue: Promise<void> = Promise.resolve();
  private pending = 0;
  private stopWatching: (() => void) | null = null;

  constructor(private readonly deps: SortingDeps) {
    // Decisions synced in from another device show without a reload; this
    // store's own writes are already shown.
    this.stopWatching = deps.changes?.subscribe((names) => {
      if (this.pending === 0 && MAIL_COLLECTIONS.some((c) => names.has(c))) void this.load().catch(() => undefined);
    }) ?? null;
  }

  state(): SortingView { return this.view; }
  subscribe(listener: (v: SortingView) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
  close() { this.stopWatching?.(); this.listeners.clear(); }
  private set(patch: Partial<SortingView>) {
    this.view = { ...this.view, ...patch };
    for (const l of this.listeners) l(this.view);
  }
  private now() { return (this.deps.now ?? (() => new Date().toISOString()))(); }

  async read(): Promise<Sorting> {
    const key = await this.deps.key();
    const { engine, accountId } = this.deps;
    const [senders, piles, notes] = await this.deps.store.transaction(async (tx) =>
      Promise.all(MAIL_COLLECTIONS.map((c) => tx.all(c))));
    return {
      senders: new Map(engine.list<SenderDecision & Rec>("mailSenders", senders, accountId, key).map((s) => [s.address, s])),
      piles: engine.list<PileEntry & Rec>("mailPiles", piles, accountId, key),
      notes: new Map(engine.list<MailNote & Rec>("mailNotes", notes, accountId, key).map((n) => [n.messageKey, n])),
    };
  }

  async load(): Promise<void> {
    try {
      this.set({ sorting: await this.read(), loaded: true });
    } catch (e) {
      this.set({ error: (e as Error)?.message ?? String(e), loaded: true });
    }
  }

  // Whether the write changed anything.
  async writeRecord(collection: MailCollection, subject: string, input: Rec, keep?: (existing: Rec) => boolean): Promise<boolean> {
    const key = await this.deps.key();
    const { engine, accountId } = this.deps;
    const id = engine.recordId(collection, accountId, subject, key);
    const wrote = await this.deps.store.transaction(async (tx) => {
      const existing = (await tx.get(collection, id)) ?? null;
      if (existing && keep?.(existing)) return false;
      const record = engine.write(collection, existing, { accountId, ...input }, this.now(), key);
      if (!record) return false;
      await tx.put(collection, record);
      return true;
    });
    if (wrote) this.deps.changes?.report([collection]);
    return wrote;
  }

  // Shown now, kept in order.
  private change(apply: (s: Sorting) => Sorting, collection: MailCollection, subject: string, input: Rec): Promise<void> {
    this.set({ sorting: apply(this.view.sorting), error: null });
    this.pending++;
    const run = this.queue.then(async () => {
      try {
        await this.writeRecord(collection, subject, input);
      } catch (e) {
        this.set({ error: saveFailedText((e as Error)?.message ?? String(e)) });
        await this.load();
      } finally {
        this.pending--;
      }
    });
    this.queue = run;
    return run;
  }

  decide(address: string, box: Box | null): Promise<void> {
    const decidedAt = this.now();
    return this.change((s) => {
      const senders = new Map(s.senders);
      if (box === null) senders.delete(address);
      else senders.set(address, { id: senders.get(address)?.id ?? "", accountId: this.deps.accountId, address, box, decidedAt });
      return { ...s, senders };
    }, "mailSenders", address, { address, box, decidedAt });
  }

  // Putting a message on the pile it is on takes it off.
  togglePile(message: { messageKey: string; uid: number; subject: string; from: string }, pile: Pile): Promise<void> {
    const on = this.view.sorting.piles.find((p) => p.messageKey === message.messageKey);
    const next = on?.pile === pile ? null : pile;
    const addedAt = this.now();
    const entry: PileEntry | null = next && {
      id: on?.id ?? "", accountId: this.deps.accountId, messageKey: message.messageKey, pile: next, uid: message.uid,
      subject: clipText(message.subject), from: clipText(message.from), addedAt,
    };
    return this.change((s) => ({
      ...s, piles: [...(entry ? [entry] : []), ...s.piles.filter((p) => p.messageKey !== message.messageKey)],
    }), "mailPiles", message.messageKey, entry
      ? { messageKey: entry.messageKey, pile: entry.pile, uid: entry.uid, subject: entry.subject, from: entry.from, addedAt }
      : { messageKey: message.messageKey, pile: null });
  }

  setNote(messageKey: string, text: string): Promise<void> {
    const updatedAt = this.now();
    return this.change((s) => {
      const notes = new Map(s.notes);
      if (!text.trim()) notes.delete(messageKey);
      else notes.set(messageKey, { id: notes.get(messageKey)?.id ?? "", accountId: this.deps.accountId, messageKey, text, updatedAt });
      return { ...s, notes };
    }, "mailNotes", messageKey, { messageKey, text, updatedAt });
  }

  // Waits for every change made so far.
  settled(): Promise<void> { return this.queue; }
}

// Older versions kept decisions as entries of the account keychain:
// "mail:sender:{address}" → a box (or {box, decidedAt}), "mail:pile:{key}"
// → {pile, uid, subject, from, addedAt}, "mail:note:{key}" → the text (or
// {text, updatedAt}).
export const LEGACY_PREFIXES = { "mail:sender:": "mailSenders", "mail:pile:": "mailPiles", "mail:note:": "mailNotes" } as const;

interface Legacy { collection: MailCollection; subject: string; input: Rec; at: string }

const objectOf = (value: string): Rec | null => {
  try {
    const v = JSON.parse(value) as unknown;
    return v && typeof v === "object" && !Array.isArray(v) ? (v as Rec) : null;
  } catch { return null; }
};
const text = (v: unknown) => (typeof v === "string" ? v : "");

export function parseLegacy(prefix: keyof typeof LEGACY_PREFIXES, rest: string, value: string, accountId: string): Legacy | null {
  const collection = LEGACY_PREFIXES[prefix];
  const obj = objectOf(value);
  if (obj && typeof obj.accountId === "string" && obj.accountId !== accountId) return null;
  if (!rest.trim()) return null;
  if (collection === "mailSenders") {
    const box = obj ? obj.box : value.trim();
    if (box !== "letters" && box !== "reading" && box !== "receipts" && box !== "turnedAway") return null;
    const at = text(obj?.decidedAt);
    return { collection, subject: rest, at, input: { address: rest, box, ...(at ? { decidedAt: at } : {}) } };
  }
  if (collection === "mailPiles") {
    if (!obj || (obj.pile !== "toReply" && obj.pile !== "keepClose") || typeof obj.uid !== "number") return null;
    const at = text(obj.addedAt);
    return {
      collection, subject: rest, at,
      input: { messageKey: rest, pile: obj.pile, uid: obj.uid, subject: clipText(text(obj.subject)), from: clipText(text(obj.from)), ...(at ? { addedAt: at } : {}) },
    };
  }
  const note = obj ? obj.text : value;
  if (typeof note !== "string" || !note.trim()) return null;
  const at = text(obj?.updatedAt);
  return { collection, subject: rest, at, input: { messageKey: rest, text: note, ...(at ? { updatedAt: at } : {}) } };
}

const TIME_FIELD: Record<MailCollection, string> = { mailSenders: "decidedAt", mailPiles: "addedAt", mailNotes: "updatedAt" };

// Moves every old entry that parses into a record, unless a record of the
// same thing is there already and not older, then removes the entry. Two
// devices doing it at once write the same record. Answers how many stay.
export async function migrateLegacy(sorting: SortingStore, deps: SortingDeps, credentials: CredentialStore): Promise<number> {
  let left = 0;
  const key = await deps.key();
  for (const prefix of Object.keys(LEGACY_PREFIXES) as (keyof typeof LEGACY_PREFIXES)[]) {
    const entries = await credentials.readPrefix(prefix);
    for (const [name, value] of Object.entries(entries)) {
      const legacy = parseLegacy(prefix, name.slice(prefix.length), value, deps.accountId);
      if (!legacy) { left++; continue; }
      try {
        await sorting.writeRecord(legacy.collection, legacy.subject, legacy.input, (existing) => {
          if (existing.deleted || existing.deletedAt) return String(existing.deletedAt ?? existing.updatedAt ?? "") >= legacy.at;
          const [opened] = deps.engine.list<Rec>(legacy.collection, [existing], deps.accountId, key);
          return !!opened && String(opened[TIME_FIELD[legacy.collection]] ?? "") >= legacy.at;
        });
        await credentials.remove(name);
      } catch {
        left++;
      }
    }
  }
  return left;
}
