// Listen's records over the real record store engine: an import with a file
// that is not audio, tags read from the bytes, a failure that keeps the rest
// to retry, recordings replacing only the sound, episodes saved once and
// playlists as tags.
import { describe, expect, it, vi } from "vitest";
import { testWorkspace } from "../../workspace/testing/workspace";
import type { DataSlice } from "../../workspace/services";
import { readTags } from "./decode";
import { listenService } from "./service";
import type { Decoder, ImportCandidate, ListenService } from "./types";
import { createHash } from "node:crypto";
import { PIECE_TARGET, PIECES_MEDIA_TYPE } from "../../store/payloads";
import { mediaPayload } from "../../workspace/media";

// The record store engine and the tag reader load on first use, which on a
// machine busy with builds takes longer than the default 5 s.
vi.setConfig({ testTimeout: 30_000 });
const workspace = testWorkspace();

// An ID3v2.3 tag of text frames, then a few MPEG frame headers.
function id3(frames: Record<string, string>): Uint8Array {
  const enc = new TextEncoder();
  const body = Object.entries(frames).flatMap(([id, text]) => {
    const t = [0, ...enc.encode(text)];
    return [...enc.encode(id), 0, 0, (t.length >> 8) & 255, t.length & 255, 0, 0, ...t];
  });
  const size = body.length;
  const header = [...enc.encode("ID3"), 3, 0, 0, (size >> 21) & 127, (size >> 14) & 127, (size >> 7) & 127, size & 127];
  return Uint8Array.from([...header, ...body, ...Array.from({ length: 4 * 417 }, (_, i) => (i % 417 === 0 ? 0xff : i % 417 === 1 ? 0xfb : i % 417 === 2 ? 0x90 : 0))]);
}

const candidate = (name: string, type: string, bytes: Uint8Array | (() => Promise<Uint8Array>), relativePath?: string): ImportCandidate =>
  ({ name, type, relativePath, bytes: typeof bytes === "function" ? bytes : async () => bytes });

async function open(decode: Decoder = async (b) => ({ duration: b.size / 1000 + 0.4, peaks: [0, 0.5, 1] })) {
  const slice: DataSlice = { name: "listen", open: (c) => listenService({ ...c, decode, readTags }, c.changes) };
  const { s } = await workspace.open({ slices: [slice] });
  return s as typeof s & { listen: ListenService };
}

describe("importing audio", () => {
  it("makes a track of each audio file with its tags, peaks and rounded length; others are counted", async () => {
    const s = await open();
    const mp3 = id3({ TIT2: "Track 2", TPE1: "Ana", TALB: "Blue Hour", TPE2: "Ana & Co", TRCK: "2/10", TPOS: "1/2", TBPM: "124" });
    const done = await s.listen.importFiles([
      candidate("02.mp3", "audio/mpeg", mp3),
      candidate("cover.txt", "text/plain", new TextEncoder().encode("notes")),
      candidate("untyped.mp3", "", mp3),
      candidate("readme.pdf", "", new TextEncoder().encode("%PDF-1.7")),
    ], { folderName: "Blue Hour" });
    expect(done).toMatchObject({ skipped: 2, failure: null, remaining: [] });
    expect(done.created).toHaveLength(2);
    expect(done.created[0].audio).toMatchObject({
      kind: "track", artist: "Ana", album: "Blue Hour", albumArtist: "Ana & Co", trackNumber: 2, discNumber: 1, bpm: 124,
      duration: Math.round(mp3.length / 1000 + 0.4), waveformPeaks: [0, 0.5, 1],
    });
    expect(done.created[0].title).toBe("Track 2");
    const blob = await s.listen.sound(done.created[1]);
    expect(new Uint8Array(await blob!.arrayBuffer())).toEqual(mp3);
    expect(blob!.type).toBe("audio/mpeg");
    const folder = (await s.files.getCatalog(done.created[0].id))!.folderId;
    expect(folder).toBe(done.folderId);
    expect((await s.listen.audioFiles()).map((f) => f.id).sort()).toEqual(done.created.map((f) => f.id).sort());
  });

  it("a file without tags is titled by its name; one the decoder refuses still comes in without a length", async () => {
    const s = await open(async () => { throw new Error("EncodingError"); });
    const { created } = await s.listen.importFiles([candidate("Morning Walk.flac", "audio/flac", new TextEncoder().encode("fLaC not really"))]);
    expect(created[0]).toMatchObject({ title: "Morning Walk", audio: { duration: null, waveformPeaks: null } });
  });

  it("stops at a failure, keeping what came in and the rest to retry", async () => {
    const s = await open();
    const mp3 = id3({ TIT2: "One" });
    const first = await s.listen.importFiles([
      candidate("1.mp3", "audio/mpeg", mp3),
      candidate("2.mp3", "audio/mpeg", () => Promise.reject(new Error("NotReadableError"))),
      candidate("3.mp3", "audio/mpeg", mp3),
    ]);
    expect(first.created).toHaveLength(1);
    expect(first.failure).toBe("NotReadableError");
    expect(first.remaining.map((c) => c.name)).toEqual(["2.mp3", "3.mp3"]);
    const retry = await s.listen.importFiles([candidate("2.mp3", "audio/mpeg", mp3), ...first.remaining.slice(1)]);
    expect(retry).toMatchObject({ failure: null, remaining: [] });
    expect(await s.listen.audioFiles()).toHaveLength(3);
  });
});

describe("sounds kept in pieces", () => {
  it("a track past one piece is stored a piece per row and plays back whole; a sound stored as one text still plays", async () => {
    const { s: services, store } = await workspace.open({ slices: [{ name: "listen", open: (c) => listenService({ ...c, decode: async () => ({ duration: 1, peaks: [] }), readTags }, c.changes) }] });
    const s = services as typeof services & { listen: ListenService };
    const bytes = new Uint8Array(2 * PIECE_TARGET + 12_345);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 31 + (i >> 11)) & 255;
    const [made] = (await s.listen.importFiles([{ name: "Long.wav", type: "audio/wav", bytes: async () => { throw new Error("read whole"); }, blob: new Blob([bytes]) }])).created;
    const rows = await store.transaction((tx) => tx.all("_payloads"));
    const pieces = rows.filter((r) => String(r.id).startsWith(`media-${made.audio.mediaId}/`));
    expect(pieces).toHaveLength(3);
    for (const p of pieces) expect(String(p.content).length).toBeLessThanOrEqual(Math.ceil(PIECE_TARGET / 3) * 4);
    const media = await store.transaction((tx) => tx.get("media", made.audio.mediaId!));
    expect(media).toMatchObject({ byteLength: bytes.length, sha256: createHash("sha256").update(bytes).digest("hex"), payloadRef: { mediaType: PIECES_MEDIA_TYPE } });
    const played = new Uint8Array(await (await s.listen.sound(made))!.arrayBuffer());
    expect(Buffer.from(played).equals(Buffer.from(bytes))).toBe(true);

    // A sound written before pieces: one base64 text.
    const old = Uint8Array.of(1, 2, 3, 250);
    await store.transaction(async (tx) => {
      const { ref, content } = mediaPayload("media-old", old);
      await tx.writePayload(ref, content);
      await tx.put("media", { id: "old", mediaType: "audio/mpeg", byteLength: 4, payloadRef: ref });
    });
    expect(new Uint8Array(await (await s.listen.sound({ ...made, audio: { ...made.audio, mediaId: "old" } }))!.arrayBuffer())).toEqual(old);
  });

  it("an import that fails after its pieces are written leaves none behind", async () => {
    const { s: services, store } = await workspace.open({
      slices: [{ name: "listen", open: (c) => listenService({ ...c, decode: async () => ({ duration: 1, peaks: [] }), readTags }, c.changes) }],
      wrap: (inner) => ({
        transaction: (work) => inner.transaction((tx) => work({ ...tx, put: async (c, r) => { if (c === "files") throw new Error("disk full"); return tx.put(c, r); } })),
      }),
    });
    const s = services as typeof services & { listen: ListenService };
    const r = await s.listen.importFiles([{ name: "a.wav", type: "audio/wav", bytes: async () => new Uint8Array(0), blob: new Blob([new Uint8Array(PIECE_TARGET + 1)]) }]);
    expect(r.failure).toBe("disk full");
    expect((await store.transaction((tx) => tx.all("_payloads"))).filter((p) => String(p.id).startsWith("media-"))).toEqual([]);
  });
});

describe("voice memos", () => {
  it("the first recording writes the transcript; recording again replaces only the sound", async () => {
    const s = await open();
    const memo = await s.listen.create("voice");
    expect(memo.audio).toMatchObject({ kind: "voice", mediaId: null });
    const one = await s.listen.saveRecording(memo.id, { bytes: new Uint8Array(2_600), mediaType: "audio/mp4", transcript: " Hello there. " });
    expect(one.audio).toMatchObject({ kind: "voice", duration: 3 });
    expect((await s.files.open(memo.id))!.file.content).toBe("Hello there.\n");
    const two = await s.listen.saveRecording(memo.id, { bytes: new Uint8Array(900), mediaType: "audio/mp4", transcript: "Something else" });
    expect(two.audio.mediaId).not.toBe(one.audio.mediaId);
    expect(two.audio.duration).toBe(1);
    expect((await s.files.open(memo.id))!.file.content).toBe("Hello there.\n");
    expect(await s.media.blob(one.audio.mediaId!)).toBeNull();
    expect((await s.listen.sound(two))!.size).toBe(900);
  });
});

describe("episodes and playlists", () => {
  it("an episode is saved once, with its address and notes", async () => {
    const s = await open();
    const input = { title: "Ep 1", audioUrl: "https://feeds.example/ep1.mp3", mimeType: "audio/mpeg", showTitle: "Show", notes: "About birds" };
    const a = await s.listen.addEpisode(input);
    const b = await s.listen.addEpisode({ ...input, title: "Ep 1 again" });
    expect(b.id).toBe(a.id);
    expect(a.audio).toMatchObject({ kind: "podcast", streamingUrl: "https://feeds.example/ep1.mp3", streamingMimeType: "audio/mpeg" });
    expect((await s.files.open(a.id))!.file.content).toBe("From Show\n\nAbout birds\n");
    await expect(s.listen.addEpisode({ title: "x", audioUrl: "javascript:alert(1)" })).rejects.toThrow("Failed to load streaming URL");
  });

  it("a tag with audio on it is a playlist; adding counts only what was not on it", async () => {
    const s = await open();
    const { created } = await s.listen.importFiles([candidate("a.mp3", "audio/mpeg", id3({ TIT2: "A" })), candidate("b.mp3", "audio/mpeg", id3({ TIT2: "B" }))]);
    const list = await s.listen.createPlaylist("Run");
    expect(await s.listen.playlists()).toEqual([]);
    expect(await s.listen.addToPlaylist(list.id, [created[0].id])).toBe(1);
    expect(await s.listen.addToPlaylist(list.id, created.map((f) => f.id))).toBe(1);
    expect(await s.listen.addToPlaylist(list.id, created.map((f) => f.id))).toBe(0);
    expect((await s.listen.playlists()).map((p) => [p.name, p.fileIds.length])).toEqual([["Run", 2]]);
    await s.listen.removeFromPlaylist(list.id, created[0].id);
    expect((await s.listen.playlists())[0].fileIds).toEqual([created[1].id]);
  });
});
