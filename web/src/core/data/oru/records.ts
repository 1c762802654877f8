// Assistant conversations and Ferns as records of the workspace: the store
// engine makes and reads them, this module keeps them. A conversation is a
// File of the "conversation" kind owned by the profile "oru"; its content is
// a log of events that sync merges as a union (files declare the field so),
// and an event is written once under its id, so two devices appending to one
// conversation both keep what they wrote.
import { storeWasm } from "../../engines/store";
import { json, loadOperations, parsed, type AreaSpec, type Operations } from "../../store/adapter";
import type { RecordStore } from "../../store/records";
import type { Rec } from "../../model/records";

export const CONVERSATION_COLLECTION = "files";
export const CONVERSATION_FORMAT = "conversation";
export const CONVERSATION_EVENTS_FIELD = "oruEvents";
export const FERNS_COLLECTION = "ferns";

export const ORU_RECORD_OPERATIONS = [
  "v2OruConversationCreate", "v2OruConversationRead", "v2OruConversationApply", "v2OruConversationAppendControl",
  "v2OruConversationApplyRemoteUserEvent", "v2OruConversationSetTrashed", "v2OruEnsureSkillTags", "v2OruSkillTagIds",
  "v2FernCreate", "v2FernUpdate", "v2FernRead", "v2FernNormalizeName",
] as const;
type Op = (typeof ORU_RECORD_OPERATIONS)[number];
export const ORU_RECORDS_AREA: AreaSpec<Op> = {
  area: "Oru conversations",
  context: "Oru conversations require store-WASM",
  operations: ORU_RECORD_OPERATIONS,
  plural: true,
};

export type Part =
  | { type: "text"; text: string }
  | { type: "reasoning"; text: string }
  | { type: "toolCall"; id: string; name: string; arguments: Rec }
  | { type: "toolResult"; callId: string; name: string; result: unknown; isError?: boolean }
  // A File given with a message: the text the model read of it goes along,
  // so another device answering needs no copy of the File.
  | { type: "attachment"; fileId: string; title: string; format?: string; text?: string };

export interface MessageEvent {
  id: string;
  kind: "message";
  role: "user" | "assistant";
  parts: Part[];
  at: string;
  device?: string;
  // What an answer used: its model's tokens and, where known, what it cost.
  usage?: { model: string; inputTokens: number; outputTokens: number; costUsd?: number };
}
export type StopRecord = { reason: "turnLimit"; turns: number } | { reason: "budget"; budgetUsd: number };
export type Control = ({ control: "stop" } & StopRecord) | { control: "condense"; through: string; summary?: string };

export interface ConversationView {
  id: string;
  title: string;
  provider: string;
  model: string;
  folderId: string | null;
  createdAt: string;
  updatedAt: string;
  trashedAt: string | null;
  messages: MessageEvent[];
  stop: StopRecord | null;
  condensed: { through: string; count: number; summary?: string } | null;
  lastEventId: string | null;
}

export type RemoteOutcome =
  | { outcome: "applied" | "unchanged"; messageId: string; record: Rec }
  | { outcome: "rejected"; code: string };

export interface FernRecord {
  id: string;
  name: string;
  role: string;
  color: string;
  conversationId: string;
  folderId: string;
  notesFileId: string;
  paused: boolean;
  pinned: boolean;
  hidden: boolean;
  schedule: FernSchedule | null;
  createdAt: string;
  updatedAt: string;
  deleted: boolean;
}
export interface FernSchedule {
  every?: "day" | "weekday";
  days?: number[];
  time: string;
}

// The engine's failures carry a code and, for what the user must change,
// the sentence after it.
export const userText = (error: unknown): string => {
  const text = error instanceof Error ? error.message : String(error);
  const at = text.indexOf(": ");
  return /^v2_[a-z_]+: /.test(text) ? text.slice(at + 2) : text;
};

export function oruRecordsAdapter(ops: Operations<Op>) {
  return {
    createConversation: (id: string, input: Rec, now: string) => parsed<Rec>(ops.v2OruConversationCreate(id, json(input), json({ now }))),
    readConversation: (record: Rec, profileId: string) => parsed<ConversationView>(ops.v2OruConversationRead(json(record), profileId)),
    apply: (record: Rec, events: MessageEvent[], patch: Rec | null, deviceId: string, now: string) =>
      parsed<{ record: Rec; outcome: "applied" | "unchanged"; applied: string[] }>(
        ops.v2OruConversationApply(json(record), json(events), patch ? json(patch) : null, deviceId, now)),
    appendControl: (record: Rec, control: Control, id: string, deviceId: string, now: string) =>
      parsed<{ record: Rec; event: Rec }>(ops.v2OruConversationAppendControl(json(record), json(control), id, deviceId, now)),
    applyRemoteUserEvent: (record: Rec, a: { conversationId: string; senderDeviceId: string; baseEventId: string | null; userEventId: string; userEvent: MessageEvent | null; now: string }) =>
      parsed<RemoteOutcome>(ops.v2OruConversationApplyRemoteUserEvent(json(record), a.conversationId, a.senderDeviceId,
        a.baseEventId, a.userEventId, a.userEvent ? json(a.userEvent) : null, a.now)),
    setTrashed: (record: Rec, trashed: boolean, now: string) => parsed<Rec>(ops.v2OruConversationSetTrashed(json(record), trashed, now)),
    skillTagIds: () => parsed<string[]>(ops.v2OruSkillTagIds()),
    ensureSkillTags: (tags: Rec[], now: string) => parsed<Rec[]>(ops.v2OruEnsureSkillTags(json(tags), now)),
    createFern: (input: Rec, id: string, now: string) => parsed<Rec>(ops.v2FernCreate(json(input), id, json({}), now)),
    updateFern: (existing: Rec, patch: Rec, now: string) => parsed<Rec>(ops.v2FernUpdate(json(existing), json(patch), now)),
    readFern: (record: Rec | null) => parsed<FernRecord | null>(ops.v2FernRead(record ? json(record) : "null")),
    normalizeFernName: (name: string) => ops.v2FernNormalizeName(name) as string,
  };
}
export type OruRecordsAdapter = ReturnType<typeof oruRecordsAdapter>;
export const loadOruRecords = async (handle = storeWasm()) => oruRecordsAdapter(await loadOperations(handle, ORU_RECORDS_AREA));

export interface ConversationSummary {
  id: string;
  title: string;
  updatedAt: string;
}

export interface ConversationStoreDeps {
  store: RecordStore;
  engine: OruRecordsAdapter;
  deviceId: string;
  newId: () => string;
  now: () => string;
  // The profile reading (the person at the keyboard).
  profileId?: string;
}

const isConversation = (r: Rec | undefined): r is Rec =>
  !!r && r.format === CONVERSATION_FORMAT && !r.deletedAt && !r.deleted;

const logOf = (r: Rec) => (Array.isArray(r[CONVERSATION_EVENTS_FIELD]) ? (r[CONVERSATION_EVENTS_FIELD] as { id?: unknown; at?: unknown }[]) : []);
// The log reads in time order: what this device appends goes after what it
// holds (a millisecond later at least), whatever the caller's clock said.
function after(record: Rec, at: string): string {
  const last = logOf(record).reduce((m, e) => (typeof e.at === "string" && e.at > m ? e.at : m), "");
  if (!last || at > last) return at;
  const t = Date.parse(last);
  return Number.isNaN(t) ? at : new Date(t + 1).toISOString();
}
function ordered(record: Rec, events: MessageEvent[]): MessageEvent[] {
  const have = new Set(logOf(record).map((e) => e.id));
  let probe = record;
  return events.map((e) => {
    if (have.has(e.id)) return e;
    const at = after(probe, e.at);
    probe = { [CONVERSATION_EVENTS_FIELD]: [...logOf(probe), { id: e.id, at }] };
    return at === e.at ? e : { ...e, at };
  });
}

// Conversations of the workspace, each change one transaction: the record is
// read, the engine applies the change, and the result is put back, so a
// change never writes over one it did not see on this device.
export function conversationStore(deps: ConversationStoreDeps) {
  const profile = deps.profileId ?? "human";
  const view = (r: Rec) => deps.engine.readConversation(r, profile);
  const change = <T>(id: string, work: (record: Rec) => { record: Rec; out: T }) =>
    deps.store.transaction(async (tx) => {
      const record = await tx.get(CONVERSATION_COLLECTION, id);
      if (!isConversation(record)) throw new Error("v2_oru_conversation_not_found");
      const { record: next, out } = work(record);
      if (next !== record) await tx.put(CONVERSATION_COLLECTION, next);
      return out;
    });
  return {
    async create(input: { title?: string; provider?: string; model?: string } = {}): Promise<ConversationView> {
      const record = deps.engine.createConversation(deps.newId(), input, deps.now());
      await deps.store.transaction((tx) => tx.put(CONVERSATION_COLLECTION, record));
      return view(record);
    },
    async get(id: string): Promise<ConversationView | null> {
      const record = await deps.store.transaction((tx) => tx.get(CONVERSATION_COLLECTION, id));
      return isConversation(record) && !record.trashedAt ? view(record) : null;
    },
    async list(): Promise<ConversationSummary[]> {
      const all = await deps.store.transaction((tx) => tx.all(CONVERSATION_COLLECTION));
      return all.filter((r) => isConversation(r) && !r.trashedAt)
        .map((r) => ({ id: String(r.id), title: String(r.title ?? ""), updatedAt: String(r.updatedAt ?? "") }))
        .sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : a.id < b.id ? -1 : 1));
    },
    append: (id: string, events: MessageEvent[], patch: Rec | null = null) => change(id, (record) => {
      const r = deps.engine.apply(record, ordered(record, events), patch, deps.deviceId, deps.now());
      return { record: r.outcome === "applied" ? r.record : record, out: view(r.record) };
    }),
    control: (id: string, control: Control) => change(id, (record) => {
      const r = deps.engine.appendControl(record, control, deps.newId(), deps.deviceId, after(record, deps.now()));
      return { record: r.record, out: view(r.record) };
    }),
    remoteUserEvent: (id: string, a: { senderDeviceId: string; baseEventId: string | null; userEventId: string; userEvent: MessageEvent | null }) =>
      change(id, (record) => {
        const r = deps.engine.applyRemoteUserEvent(record, { conversationId: id, ...a, now: deps.now() });
        return { record: r.outcome === "applied" ? r.record : record, out: r };
      }),
    trash: (id: string, trashed = true) => change(id, (record) => {
      const next = deps.engine.setTrashed(record, trashed, deps.now());
      return { record: next, out: undefined };
    }),
    // Gone for good (a Fern whose making failed): deleted, not trashed.
    discard: (id: string) => deps.store.transaction(async (tx) => {
      const record = await tx.get(CONVERSATION_COLLECTION, id);
      if (isConversation(record)) await tx.put(CONVERSATION_COLLECTION, { ...record, deleted: true, deletedAt: deps.now(), updatedAt: deps.now() });
    }),
    async ensureSkillTags(): Promise<string[]> {
      return deps.store.transaction(async (tx) => {
        const ids = deps.engine.skillTagIds();
        const existing = (await Promise.all(ids.map((id) => tx.get("tags", id)))).filter((t): t is Rec => !!t);
        for (const tag of deps.engine.ensureSkillTags(existing, deps.now())) await tx.put("tags", tag);
        return ids;
      });
    },
  };
}
export type ConversationStore = ReturnType<typeof conversationStore>;
