// Backup archives of the workspace: every collection a backup holds, the
// file bodies they need and the media bytes this device keeps, written by
// the record store engine's archive writer; a restore checks the archive
// against its manifest (counts, presence, lengths and SHA-256 digests, and
// each medium against its record's digest) before it writes anything.
import { live } from "../model/records";
import type { ArchivesAdapter } from "../store/archive";
import type { PayloadRef, RecordStore, RecordTx } from "../store/records";
import type { StoreChanges } from "./changes";
import { sha256Hex } from "./digest";
import { mediaPayload, mediaRecordBytes } from "./media";
import type { Rec } from "../model/records";

export const BACKUP_COLLECTIONS = [
  "files", "tasks", "events", "folders", "tags", "links", "media", "readerAnnotations", "mailSenders", "mailPiles",
  "mailNotes", "fileComments",
] as const;

// The application version a backup names as its producer.
export const PRODUCER_VERSION = "2.11.0";
export const MAX_RESTORE_BYTES = 512 * 1024 * 1024;
export const DIGEST_MISMATCH = "archive_entry_digest_mismatch";

export interface BackupResult {
  bytes: Uint8Array;
  counts: Record<string, number>;
  excluded: { collection: string; reason: string; records: number }[];
}

export interface RestoreResult {
  counts: Record<string, number>;
  // Notes changed here since the backup: the backup's text is written and
  // the text they had is kept in their version history.
  versioned: number;
  // Notes changed here whose text this device does not hold (it could not
  // go into their history): the backup's version came back as a copy.
  copies: number;
  // Other records changed here after the backup was made: kept as they
  // are, by collection.
  kept: Record<string, number>;
}

export interface BackupService {
  create(options: { passphrase?: string | null }): Promise<BackupResult>;
  restore(bytes: Uint8Array, options: { passphrase?: string | null }): Promise<RestoreResult>;
}

export interface BackupDeps {
  archives: () => Promise<ArchivesAdapter>;
  store: RecordStore;
  accountId: () => string;
  generation: () => number;
  newId: () => string;
  now: () => string;
  random: (n: number) => Uint8Array;
  version: string;
  // Keeps a note's current version in its history before a restore
  // writes the backup's over it.
  keepVersion: (fileId: string, current: { content: string; title: string }) => Promise<void>;
}

interface ManifestEntry {
  path: string;
  kind?: string;
  collection?: string;
  recordId?: string;
  payloadId?: string;
  format?: string;
  byteLength: number;
  sha256: string;
}

const utf8 = new TextEncoder();

// A record as two copies of it can be compared: without this device's
// sync state, its deletion and its payload references (whose ids a
// restore renews), with its keys in one order.
const isPayloadRef = (v: unknown) => !!v && typeof v === "object" && !Array.isArray(v) && "byteLength" in v && "mediaType" in v && "id" in v;
function comparable(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(comparable);
  if (!value || typeof value !== "object") return value;
  const out: Rec = {};
  for (const key of Object.keys(value).sort()) {
    const v = (value as Rec)[key];
    if (key.startsWith("_") || key === "deletedAt" || SYNC_FIELDS.has(key) || isPayloadRef(v)) continue;
    out[key] = comparable(v);
  }
  return out;
}
const SYNC_FIELDS = new Set(["syncBase", "versionVector", "syncVersion", "remoteVersion", "conflictRegions"]);
const sameRecord = (a: Rec, b: Rec) => JSON.stringify(comparable(a)) === JSON.stringify(comparable(b));
const changedAt = (r: Rec) => (typeof r.updatedAt === "string" ? r.updatedAt : "");

// "media/{recordId}.{extension}"
function mediaRecordIdOf(path: string): string | null {
  const m = /^media\/([^/]+)\.[A-Za-z0-9]+$/.exec(path);
  return m ? m[1] : null;
}


export function backupService(deps: BackupDeps, changes: StoreChanges): BackupService {
  return {
    async create({ passphrase }) {
      const archives = await deps.archives();
      const { records, bodies, stored } = await deps.store.transaction(async (tx) => {
        const records: Record<string, Rec[]> = {};
        for (const c of BACKUP_COLLECTIONS) records[c] = (await tx.all(c)).filter(live);
        const bodies: Record<string, Record<string, string>> = {};
        for (const item of archives.contentInventory(records)) {
          const text = await tx.readPayload(item.reference, false);
          if (text === undefined) continue;
          (bodies[item.fileId] ??= {})[item.slot] = text;
        }
        // Media whose bytes are not on this device keep their record only.
        const stored = new Map<string, Uint8Array>();
        for (const r of records.media) {
          const bytes = await mediaRecordBytes(tx, r);
          if (bytes) stored.set(String(r.id), bytes);
        }
        return { records, bodies, stored };
      });
      const plan = archives.contentPlan(records, bodies);
      const payloadBytes = plan.payloads.reduce((n, p) => n + utf8.encode(p.content).length, 0);
      const media: { record: Rec; bytes: Uint8Array }[] = [];
      for (const record of plan.records.media ?? []) {
        const bytes = stored.get(String(record.id));
        if (!bytes) continue;
        if (typeof record.sha256 === "string" && record.sha256 !== (await sha256Hex(bytes)))
          throw new Error("archive_media_checksum_mismatch");
        media.push({ record, bytes });
      }
      const mediaBytes = media.reduce((n, m) => n + m.bytes.length, 0);
      if (payloadBytes + mediaBytes > archives.memoryLimit()) throw new Error("archive_too_large_for_memory");

      const writer = new archives.ArchiveWriter(passphrase || null, deps.random(16));
      try {
        const entries: ManifestEntry[] = [];
        const put = (path: string, bytes: Uint8Array) => entries.push(JSON.parse(writer.put(path, bytes)) as ManifestEntry);
        for (const c of BACKUP_COLLECTIONS) {
          const list = plan.records[c] ?? [];
          if (list.length) put(`catalogs/${c}.jsonl`, utf8.encode(list.map((r) => `${JSON.stringify(r)}\n`).join("")));
        }
        for (const p of plan.payloads) put(archives.payloadPath(p.payloadId), utf8.encode(p.content));
        for (const m of media) put(archives.mediaPath(String(m.record.id), String(m.record.mediaType ?? "")), m.bytes);
        const manifest = {
          formatVersion: 1,
          createdAt: deps.now(),
          producer: { surface: "web", version: deps.version },
          account: { generation: deps.generation(), fingerprint: await sha256Hex(deps.accountId()) },
          scope: {
            profileIds: null, folderIds: null, formats: null, includeMedia: true, includeHistory: false,
            includeOruConversations: false, tier: "lossless",
          },
          encrypted: !!passphrase,
          counts: plan.counts,
          bytes: { payloads: payloadBytes, media: mediaBytes },
          excluded: plan.excluded,
          entries,
        };
        writer.put("manifest.json", utf8.encode(JSON.stringify(manifest)));
        return { bytes: writer.finish(), counts: plan.counts, excluded: plan.excluded };
      } finally {
        writer.free();
      }
    },

    async restore(bytes, { passphrase }) {
      if (bytes.length > MAX_RESTORE_BYTES) throw new Error("archive_too_large_for_memory");
      const archives = await deps.archives();
      const reader = new archives.ArchiveReader(bytes, passphrase || null);
      try {
        const manifest = JSON.parse(reader.manifest()) as { counts: Record<string, number>; entries: ManifestEntry[] };
        const byPath = new Map<string, ManifestEntry>();
        for (const e of manifest.entries) {
          if (byPath.has(e.path)) throw new Error(e.path.startsWith("catalogs/") ? "archive_duplicate_catalog" : "archive_path_invalid_or_duplicate");
          byPath.set(e.path, e);
        }
        const verify = async (path: string, data: Uint8Array) => {
          const entry = byPath.get(path);
          if (entry && data.length !== entry.byteLength) throw new Error("archive_payload_length_mismatch");
          if (!entry || (await sha256Hex(data)) !== entry.sha256) throw new Error(`${DIGEST_MISMATCH}:${path}`);
        };
        const checked = async (path: string): Promise<Uint8Array> => {
          const data = reader.read(path);
          await verify(path, data);
          return data;
        };

        const catalogs: Record<string, Rec[]> = {};
        const decoder = new TextDecoder("utf-8", { fatal: true });
        for (const c of BACKUP_COLLECTIONS) {
          const path = `catalogs/${c}.jsonl`;
          if (!byPath.has(path)) continue;
          // The count first: a catalog that disagrees with its manifest says
          // so by name, whatever its digest.
          const data = reader.read(path);
          const lines = decoder.decode(data).split("\n").filter((l) => l.trim() !== "");
          if (lines.length !== (manifest.counts[c] ?? 0)) throw new Error("archive_catalog_count_mismatch");
          await verify(path, data);
          catalogs[c] = lines.map((l) => JSON.parse(l) as Rec);
        }
        for (const [c, n] of Object.entries(manifest.counts))
          if (n > 0 && (BACKUP_COLLECTIONS as readonly string[]).includes(c) && !catalogs[c]) throw new Error("archive_declared_catalog_missing");
        if (!Object.values(catalogs).some((list) => list.length)) throw new Error("archive_has_no_restorable_content");

        const payloads = new Map<string, ManifestEntry>();
        for (const e of manifest.entries) {
          if (e.kind !== "payload" || !e.payloadId) continue;
          if (payloads.has(e.payloadId)) throw new Error("archive_duplicate_payload");
          payloads.set(e.payloadId, e);
        }
        // Every payload a file needs: there, as long as the manifest says
        // and with its digest, before anything is written.
        const needed = archives.contentInventory({ files: catalogs.files ?? [] });
        const contents = new Map<string, { text: string; mediaType: string }>();
        for (const item of needed) {
          const entry = payloads.get(item.reference.id);
          if (!entry) throw new Error(`archive_required_payload_missing:${item.fileId}`);
          const data = await checked(entry.path);
          if (data.length !== item.reference.byteLength) throw new Error("archive_payload_length_mismatch");
          contents.set(item.reference.id, { text: decoder.decode(data), mediaType: item.reference.mediaType });
        }
        // Media bytes by the record they belong to, each checked against
        // the manifest and against the digest its record keeps.
        const mediaRecords = new Map((catalogs.media ?? []).map((r) => [String(r.id), r]));
        const mediaBytes = new Map<string, Uint8Array>();
        for (const e of manifest.entries) {
          if (e.kind !== "media") continue;
          const data = await checked(e.path);
          const recordId = e.recordId ?? mediaRecordIdOf(e.path);
          const record = recordId ? mediaRecords.get(recordId) : undefined;
          if (!recordId || !record) continue;
          if (mediaBytes.has(recordId)) throw new Error("archive_path_invalid_or_duplicate");
          if (typeof record.byteLength === "number" && record.byteLength !== data.length) throw new Error("archive_payload_length_mismatch");
          if (typeof record.sha256 === "string" && record.sha256 !== (await sha256Hex(data))) throw new Error("archive_media_checksum_mismatch");
          mediaBytes.set(recordId, data);
        }

        const idMap: Record<string, string> = {};
        for (const old of contents.keys()) idMap[old] = deps.newId();
        // What this device holds under the ids the backup names. A record
        // the same as here is left alone; one changed here never gives way
        // silently: a note's current text goes into its history first (or,
        // when this device does not hold it, the backup's note comes back
        // as a copy), and any other record changed here after the backup
        // was made is kept.
        const textsOf = async (tx: RecordTx, file: Rec, read: (ref: PayloadRef) => Promise<string | undefined>) => {
          const texts: Record<string, string | undefined> = {};
          for (const item of archives.contentInventory({ files: [file] })) texts[item.slot] = await read(item.reference);
          return texts;
        };
        const kept: Record<string, number> = {};
        const versions: { id: string; content: string; title: string }[] = [];
        const copied = new Set<string>();
        const skipped = new Set<string>();
        await deps.store.transaction(async (tx) => {
          for (const [c, list] of Object.entries(catalogs)) {
            for (const r of list) {
              const here = await tx.get(c, String(r.id));
              if (!here || here.deletedAt != null) continue;
              const key = `${c}/${String(r.id)}`;
              if (c !== "files") {
                if (sameRecord(here, r)) skipped.add(key);
                else if (changedAt(here) > changedAt(r)) { skipped.add(key); kept[c] = (kept[c] ?? 0) + 1; }
                continue;
              }
              const current = await textsOf(tx, here, (ref) => tx.readPayload(ref, false));
              const restored = await textsOf(tx, r, async (ref) => contents.get(ref.id)?.text);
              if (sameRecord(here, r) && JSON.stringify(current) === JSON.stringify(restored)) { skipped.add(key); continue; }
              if (Object.values(current).some((t) => t === undefined)) copied.add(key);
              else versions.push({ id: String(r.id), content: current.body ?? "", title: String(here.title ?? "") });
            }
          }
        });
        for (const v of versions) await deps.keepVersion(v.id, { content: v.content, title: v.title });

        const imported: [string, Rec][] = [];
        const mediaPayloads: { ref: PayloadRef; content: string }[] = [];
        for (const [c, list] of Object.entries(catalogs)) {
          for (const r of list) {
            if (skipped.has(`${c}/${String(r.id)}`)) continue;
            const record = archives.importedRecord(c, r, idMap);
            if (copied.has(`${c}/${String(r.id)}`)) record.id = deps.newId();
            const bytes = c === "media" ? mediaBytes.get(String(record.id)) : undefined;
            if (bytes) {
              // A medium keeps its id, which notes link to; its bytes get a
              // payload of their own on this device.
              const payload = mediaPayload(`media-${deps.newId()}`, bytes);
              mediaPayloads.push(payload);
              record.payloadRef = payload.ref;
            }
            imported.push([c, record]);
          }
        }
        const used = new Set(imported.flatMap(([c, r]) => (c === "files" ? archives.contentInventory({ files: [r] }).map((i) => i.reference.id) : [])));
        await deps.store.transaction(async (tx) => {
          for (const [old, { text, mediaType }] of contents) {
            if (used.has(idMap[old])) await tx.writePayload({ id: idMap[old], byteLength: utf8.encode(text).length, mediaType }, text);
          }
          for (const { ref, content } of mediaPayloads) await tx.writePayload(ref, content);
          for (const [c, r] of imported) await tx.put(c, r);
        });
        const counts: Record<string, number> = {};
        for (const [c, list] of Object.entries(catalogs)) counts[c] = list.length;
        changes.report(Object.keys(catalogs));
        return { counts, versioned: versions.length, copies: copied.size, kept };
      } finally {
        reader.free();
      }
    },
  };
}
