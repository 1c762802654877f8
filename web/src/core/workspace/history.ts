// Version history of Files: snapshots in "historySnapshots", their contents
// in "historyContents" (addressed by what they hold, so equal versions share
// one), through the record store engine's history area.
import { live } from "../model/records";
import type { FilesAdapter } from "../store/files";
import type { PayloadRef, RecordStore, RecordTx } from "../store/records";
import type { loadHistory } from "../store/history";
import type { StoreChanges } from "./changes";
import type { FileRecord, OpenedFile, Rec, SnapshotRecord, SnapshotTrigger } from "../model/records";

type HistoryAdapter = Awaited<ReturnType<typeof loadHistory>>;

export interface HistoryDeps {
  history: HistoryAdapter;
  files: FilesAdapter;
  store: RecordStore;
  newId: () => string;
  now: () => string;
}

// A save keeps the text it replaces as an automatic version when the
// File's last version is older than this, and always on the first save
// after an open, so every editing session can be gone back on.
export const AUTO_SNAPSHOT_INTERVAL_MS = 10 * 60 * 1000;

export interface ResolvedSnapshot extends SnapshotRecord {
  status: "ready";
  content: string;
}

export interface HistoryService {
  snapshotsForEntity(type: string, id: string): Promise<SnapshotRecord[]>;
  resolve(snapshotId: string): Promise<ResolvedSnapshot>;
  readCurrent(type: string, id: string): Promise<{ content: string; title: string } | null>;
  record(type: string, id: string, state: { content: string; title: string }, trigger: SnapshotTrigger): Promise<SnapshotRecord>;
  snapshotBeforeRestore(type: string, id: string, current: { content: string; title: string }): Promise<SnapshotRecord>;
  // Keeps the text a save replaces when it is due (see above).
  beforeSave(opened: OpenedFile, firstSave: boolean): Promise<void>;
  // Writes the snapshot's text into the File as a new version of it.
  // title: the title to write with it (null keeps the File's rule).
  restore(opened: OpenedFile, snapshot: ResolvedSnapshot, title: string | null): Promise<OpenedFile>;
}

export const VERSION_UNAVAILABLE = "Version is no longer available";

// A content's encoded text is kept as a payload of its own, which the
// record names: that is how it goes to the service (a peer refuses a
// history content that binds no payload) and how another device fetches
// it, only when the version is opened there. The id is fresh on every
// device, since the service refuses a second device's declaration of a
// payload already confirmed.
const HISTORY_PAYLOAD_TYPE = "text/plain";

function contentParts(prepared: Rec, payloadId: string): { record: Rec; reference: PayloadRef; payload: string } {
  const { payload, ...record } = prepared;
  if (typeof payload !== "string") throw new Error("v2_history_content_invalid");
  // The encoded text is base64, one byte a character.
  const reference = { id: payloadId, byteLength: payload.length, mediaType: HISTORY_PAYLOAD_TYPE };
  return { record: { ...record, payloadRef: reference }, reference, payload };
}

// The content as the engine reads it: its encoded text back in the record.
// One written before the text was kept apart still holds it.
async function withPayload(tx: RecordTx, content: Rec): Promise<Rec | undefined> {
  const { payloadRef, ...rest } = content;
  if (!payloadRef) return content;
  const payload = await tx.readPayload(payloadRef as PayloadRef, true);
  return payload === undefined ? undefined : { ...rest, payload };
}

export function historyService(deps: HistoryDeps, changes: StoreChanges): HistoryService {
  const record: HistoryService["record"] = async (type, id, state, trigger) => {
    const prepared = deps.history.prepareContent(type, state.content);
    const snapshot: SnapshotRecord = {
      id: deps.newId(), entityType: type, entityId: id, contentId: String(prepared.id), trigger,
      createdAt: deps.now(), updatedAt: deps.now(), size: Number(prepared.uncompressedBytes ?? state.content.length),
      title: state.title, deleted: false,
    };
    await deps.store.transaction(async (tx) => {
      if (!(await tx.get("historyContents", String(prepared.id)))) {
        const parts = contentParts(prepared, deps.newId());
        await tx.writePayload(parts.reference, parts.payload);
        await tx.put("historyContents", parts.record);
      }
      await tx.put("historySnapshots", snapshot);
    });
    changes.report(["historySnapshots", "historyContents"]);
    return snapshot;
  };
  const snapshotsForEntity: HistoryService["snapshotsForEntity"] = async (type, id) => {
    const all = await deps.store.transaction((tx) => tx.all("historySnapshots"));
    return (all.filter((s) => live(s) && s.entityType === type && s.entityId === id) as SnapshotRecord[])
      .sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0));
  };
  return {
    snapshotsForEntity,
    record,
    async resolve(snapshotId) {
      return deps.store.transaction(async (tx) => {
        const snapshot = await tx.get("historySnapshots", snapshotId);
        if (!snapshot || !live(snapshot)) throw new Error(VERSION_UNAVAILABLE);
        const stored = await tx.get("historyContents", String(snapshot.contentId));
        const content = stored && (await withPayload(tx, stored));
        if (!content) throw new Error(VERSION_UNAVAILABLE);
        const resolved = deps.history.resolve({ ...snapshot, content: undefined }, [content]);
        return { ...(resolved as SnapshotRecord), status: "ready" as const, content: String(resolved.content ?? "") };
      });
    },
    async readCurrent(type, id) {
      if (type !== "file") return null;
      const catalog = await deps.store.transaction(async (tx) => tx.get("files", id));
      if (!catalog) return null;
      return deps.store.transaction(async (tx) => {
        const refs = deps.files.references(catalog);
        const body = refs.find(([slot]) => slot === "body");
        const content = body ? await tx.readPayload(body[1], false) : "";
        if (content === undefined) return null;
        return { content, title: String(catalog.title ?? "") };
      });
    },
    snapshotBeforeRestore: (type, id, current) => record(type, id, current, "restore"),
    async beforeSave(opened, firstSave) {
      const file = opened.file;
      const list = await snapshotsForEntity("file", file.id);
      const last = list[0];
      const due = firstSave || !last || Date.parse(deps.now()) - Date.parse(last.createdAt) >= AUTO_SNAPSHOT_INTERVAL_MS;
      if (!due || !file.content.trim()) return;
      if (last) {
        const prepared = deps.history.prepareContent("file", file.content);
        if (prepared.id === last.contentId) return;
      }
      await record("file", file.id, { content: file.content, title: file.title }, "auto");
    },
    async restore(opened, snapshot, title) {
      const produced = await deps.store.transaction(async (tx) => {
        const stored = await tx.get("files", opened.file.id);
        if (!stored) throw new Error("v2_file_not_found");
        const made = deps.files.restoreHistory({
          file: stored, content: snapshot.content, snapshotId: snapshot.id, snapshotCreatedAt: snapshot.createdAt,
          now: deps.now(), payloadIds: { body: deps.newId(), audioWaveform: deps.newId(), imageEditStack: deps.newId() },
          profileId: null, title,
        });
        for (const p of made.payloads) await tx.writePayload(p.reference, p.content);
        await tx.put("files", made.catalog);
        return made;
      });
      changes.report(["files"]);
      return { catalog: produced.catalog, file: { ...opened.file, ...produced.catalog, content: snapshot.content } as FileRecord };
    },
  };
}
