// Listen's records: audio Files (their audio part through the Files area),
// their sounds as media of the File, playlists as tags.
import { live, type Rec } from "../../model/records";
import { freshIds, openFile, saveFile, type FilesAdapter } from "../../store/files";
import { writeProduced, type RecordStore, type RecordTx } from "../../store/records";
import type { StoreChanges } from "../../workspace/changes";
import type { CoreServices } from "../../workspace/services";
import { dropMediaPieces, writeMediaPieces, type PiecedMedia } from "../../workspace/media";
import { audioTypeOf, skippedText, titleFromName } from "./library";
import { audioOf, emptyPart } from "./part";
import type { AudioFile, AudioPart, Decoder, EpisodeInput, ImportCandidate, ListenService, Playlist, TagReader } from "./types";

export interface ListenDeps {
  store: RecordStore;
  files: FilesAdapter;
  newId: () => string;
  now: () => string;
  services: Pick<CoreServices, "folders" | "tags" | "media">;
  decode: Decoder;
  readTags: TagReader;
}

export { audioOf, emptyPart };
export const IMPORT_PAUSED = "Import paused. Retry to finish the retained import.";
const asError = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function listenService(deps: ListenDeps, changes: StoreChanges): ListenService {
  const fileOf = async (tx: RecordTx, id: string) => {
    const f = await tx.get("files", id);
    if (!f || !live(f) || f.format !== "audio") throw new Error("v2_file_not_found");
    return f;
  };
  // A sound's bytes go in first, piece by piece; its record (with the
  // manifest that says the pieces are all there) goes with the File.
  const putMedia = async (tx: RecordTx, input: { id: string; fileId: string; mediaType: string; stored: PiecedMedia }) => {
    const at = deps.now();
    await tx.writePayload(input.stored.ref, input.stored.manifest);
    await tx.put("media", {
      id: input.id, fileId: input.fileId, mediaType: input.mediaType, byteLength: input.stored.byteLength, sha256: input.stored.sha256,
      payloadRef: input.stored.ref, createdAt: at, updatedAt: at,
    });
  };
  // Stores the pieces, runs the work that names them, and drops them when
  // the work fails.
  async function withPieces<T>(media: { id: string; source: Blob }[], work: (stored: PiecedMedia[]) => Promise<T>): Promise<T> {
    const stored: PiecedMedia[] = [];
    try {
      for (const m of media) stored.push(await writeMediaPieces(deps.store, `media-${m.id}`, m.source));
      return await work(stored);
    } catch (e) {
      for (const s of stored) await dropMediaPieces(deps.store, s.pieceIds);
      throw e;
    }
  }
  const patchAudio = async (tx: RecordTx, file: Rec, audio: AudioPart, extra: Rec = {}) => {
    const produced = deps.files.update(file, { ...extra, audio }, deps.now(), freshIds(deps.newId));
    await writeProduced(tx, produced);
    return produced.catalog;
  };
  const made = (catalog: Rec) => {
    const f = audioOf(catalog);
    if (!f) throw new Error("v2_file_not_found");
    return f;
  };

  async function importOne(c: ImportCandidate, sound: Blob, type: string, folderId: string | null, profileId: string, into?: string): Promise<AudioFile> {
    const [tags, decoded] = await Promise.all([deps.readTags(sound, type), deps.decode(sound).catch(() => null)]);
    const fileId = into ?? deps.newId(), mediaId = deps.newId(), artId = tags.artwork ? deps.newId() : null;
    const audio: AudioPart = {
      ...emptyPart("track"), mediaId, duration: decoded ? Math.round(decoded.duration) : null, artist: tags.artist ?? null, album: tags.album ?? null,
      albumArtist: tags.albumArtist ?? null, discNumber: tags.discNumber ?? null, trackNumber: tags.trackNumber ?? null, bpm: tags.bpm ?? null,
      artworkMediaId: artId, waveformPeaks: decoded?.peaks ?? null,
    };
    const media = [{ id: mediaId, source: sound }];
    if (tags.artwork && artId) media.push({ id: artId, source: new Blob([tags.artwork.bytes as Uint8Array<ArrayBuffer>]) });
    const catalog = await withPieces(media, (stored) => deps.store.transaction(async (tx) => {
      await putMedia(tx, { id: mediaId, fileId, mediaType: type, stored: stored[0] });
      if (tags.artwork && artId) await putMedia(tx, { id: artId, fileId, mediaType: tags.artwork.mediaType, stored: stored[1] });
      if (into) {
        const file = await fileOf(tx, into);
        const keepTitle = file.titleLocked === true || (typeof file.title === "string" && file.title !== "" && file.title !== "Untitled Audio");
        return patchAudio(tx, file, audio, keepTitle ? {} : { title: tags.title ?? titleFromName(c.name) });
      }
      const produced = deps.files.create({
        format: "audio", title: tags.title ?? titleFromName(c.name), profileId, folderId, content: "", audio,
      }, fileId, deps.now(), freshIds(deps.newId));
      await writeProduced(tx, produced);
      return produced.catalog;
    }));
    return made(catalog);
  }

  // What the import reads of a file: itself as a blob, and its head for
  // telling an untyped file's kind (an MP4's track handlers may lie a few
  // MB in).
  const SNIFF_BYTES = 4 << 20;
  const offered = async (c: ImportCandidate) => {
    const sound = c.blob ?? new Blob([(await c.bytes()) as Uint8Array<ArrayBuffer>]);
    const head = new Uint8Array(await sound.slice(0, SNIFF_BYTES).arrayBuffer());
    return { sound, type: audioTypeOf(c.type, head) };
  };

  const tagged = async (profileId: string) => {
    const [tags, files] = await Promise.all([deps.services.tags.list({ profileId }), deps.store.transaction((tx) => tx.all("files"))]);
    return { tags, audio: files.map(audioOf).filter((f): f is AudioFile => f !== null) };
  };

  return {
    async audioFiles() {
      const all = await deps.store.transaction((tx) => tx.all("files"));
      return all.map(audioOf).filter((f): f is AudioFile => f !== null);
    },
    async audioFile(id) {
      return audioOf(await deps.store.transaction((tx) => tx.get("files", id)));
    },
    async importFiles(candidates, options = {}) {
      const profileId = options.profileId ?? "human";
      const created: AudioFile[] = [];
      let skipped = 0;
      let folderId = options.folderId ?? null;
      for (let i = 0; i < candidates.length; i++) {
        const c = candidates[i];
        try {
          const { sound, type } = await offered(c);
          if (!type) {
            skipped++;
          } else {
            if (options.folderName && !folderId) folderId = (await deps.services.folders.create({ name: options.folderName, profileId })).id as string;
            created.push(await importOne(c, sound, type, folderId, profileId));
            changes.report(["files", "media"]);
          }
        } catch (e) {
          return { created, skipped, remaining: candidates.slice(i), folderId, failure: asError(e) };
        }
        options.onProgress?.({ done: i + 1, total: candidates.length });
      }
      return { created, skipped, remaining: [], folderId, failure: null };
    },
    async attachFile(fileId, c) {
      const { sound, type } = await offered(c);
      if (!type) throw new Error(skippedText(1));
      const file = await importOne(c, sound, type, null, "human", fileId);
      changes.report(["files", "media"]);
      return file;
    },
    async create(kind, options = {}) {
      const catalog = await deps.store.transaction(async (tx) => {
        const produced = deps.files.create({
          format: "audio", title: options.title ?? (kind === "voice" ? "Voice memo" : "Untitled Mix"), profileId: options.profileId ?? "human",
          content: options.content ?? "", audio: emptyPart(kind),
        }, deps.newId(), deps.now(), freshIds(deps.newId));
        await writeProduced(tx, produced);
        return produced.catalog;
      });
      changes.report(["files"]);
      return made(catalog);
    },
    async saveRecording(fileId, input) {
      const sound = input.bytes instanceof Blob ? input.bytes : new Blob([input.bytes as Uint8Array<ArrayBuffer>]);
      const decoded = await deps.decode(sound);
      const mediaId = deps.newId();
      const catalog = await withPieces([{ id: mediaId, source: sound }], ([stored]) => deps.store.transaction(async (tx) => {
        const file = await fileOf(tx, fileId);
        await putMedia(tx, { id: mediaId, fileId, mediaType: input.mediaType, stored });
        const audio = { ...(audioOf(file)?.audio ?? emptyPart("voice")), kind: "voice" as const, mediaId,
          duration: Math.round(decoded.duration), waveformPeaks: decoded.peaks };
        // The earlier recording's bytes go with it; the text is the user's.
        const before = audioOf(file)?.audio.mediaId;
        if (before) {
          const old = await tx.get("media", before);
          if (old && live(old)) await tx.put("media", { ...old, deleted: true, deletedAt: deps.now(), updatedAt: deps.now() });
        }
        return patchAudio(tx, file, audio);
      }));
      const transcript = input.transcript?.trim();
      if (transcript) {
        const fileDeps = { files: deps.files, store: deps.store, newId: deps.newId, now: deps.now };
        const opened = await openFile(fileDeps, fileId);
        if (opened && typeof opened.file.content === "string" && opened.file.content.trim() === "")
          await saveFile(fileDeps, opened, { content: `${transcript}\n` });
      }
      changes.report(["files", "media"]);
      return audioOf(await deps.store.transaction((tx) => tx.get("files", fileId))) ?? made(catalog);
    },
    async addEpisode(episode: EpisodeInput) {
      const url = episode.audioUrl.trim();
      if (!/^https?:\/\//i.test(url)) throw new Error("Failed to load streaming URL");
      const profileId = episode.profileId ?? "human";
      const catalog = await deps.store.transaction(async (tx) => {
        const same = (await tx.all("files")).map(audioOf).find((f) => f && f.audio.kind === "podcast" && f.audio.streamingUrl === url);
        if (same) return (await tx.get("files", same.id))!;
        const notes = [episode.showTitle?.trim() ? `From ${episode.showTitle.trim()}` : "", episode.notes?.trim() ?? ""].filter(Boolean).join("\n\n");
        const produced = deps.files.create({
          format: "audio", title: episode.title.trim() || "Untitled Episode", profileId, content: notes ? `${notes}\n` : "",
          audio: { ...emptyPart("podcast"), streamingUrl: url, streamingMimeType: episode.mimeType ?? null,
            duration: typeof episode.duration === "number" && episode.duration >= 0 ? Math.round(episode.duration) : null, artist: episode.showTitle ?? null },
        }, deps.newId(), deps.now(), freshIds(deps.newId));
        await writeProduced(tx, produced);
        if (episode.itemId) {
          const item = await tx.get("subscriptionItems", episode.itemId);
          if (item && live(item) && !item.importedFileId) await tx.put("subscriptionItems", { ...item, importedFileId: produced.catalog.id, updatedAt: deps.now() });
        }
        return produced.catalog;
      });
      changes.report(episode.itemId ? ["files", "subscriptionItems"] : ["files"]);
      return made(catalog);
    },
    async sound(file) {
      return file.audio.mediaId ? deps.services.media.blob(file.audio.mediaId) : null;
    },
    async playlists(profileId = "human") {
      const { tags, audio } = await tagged(profileId);
      return tags
        .map((t) => ({ id: String(t.id), name: String(t.name), color: String(t.color ?? ""), fileIds: audio.filter((f) => f.tagIds.includes(String(t.id))).map((f) => f.id) }))
        .filter((p) => p.fileIds.length > 0)
        .sort((a, b) => a.name.localeCompare(b.name));
    },
    async createPlaylist(name, profileId = "human") {
      const clean = name.trim();
      if (!clean) throw new Error("A playlist needs a name.");
      const t = await deps.services.tags.create({ name: clean, profileId });
      return { id: String(t.id), name: String(t.name), color: String(t.color ?? ""), fileIds: [] };
    },
    async addToPlaylist(tagId, fileIds) {
      const added = await deps.store.transaction(async (tx) => {
        let n = 0;
        for (const id of fileIds) {
          const file = await fileOf(tx, id);
          const tags = Array.isArray(file.tagIds) ? (file.tagIds as string[]) : [];
          if (tags.includes(tagId)) continue;
          await writeProduced(tx, deps.files.update(file, { tagIds: [...tags, tagId] }, deps.now(), null));
          n++;
        }
        return n;
      });
      if (added) changes.report(["files"]);
      return added;
    },
    async removeFromPlaylist(tagId, fileId) {
      await deps.store.transaction(async (tx) => {
        const file = await fileOf(tx, fileId);
        const tags = Array.isArray(file.tagIds) ? (file.tagIds as string[]) : [];
        if (tags.includes(tagId)) await writeProduced(tx, deps.files.update(file, { tagIds: tags.filter((t) => t !== tagId) }, deps.now(), null));
      });
      changes.report(["files"]);
    },
    async updateAudio(fileId, patch) {
      const catalog = await deps.store.transaction(async (tx) => {
        const file = await fileOf(tx, fileId);
        const current = audioOf(file)!.audio;
        return patchAudio(tx, file, { ...current, ...patch, kind: current.kind, mediaId: current.mediaId });
      });
      changes.report(["files"]);
      return made(catalog);
    },
  };
}
