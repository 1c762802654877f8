// The library's albums and order, what the import takes as audio and the
// mix's rules: tables of cases.
import { describe, expect, it } from "vitest";
import { audioTypeOf, libraryEntries, playOrder, skippedText } from "./library";
import { checkPeaks, crossfaderText, matchLabel, matchPitch, MIX_TEXT, newMix, parseMix } from "./mix";
import { peaksOf } from "./decode";
import { emptyPart } from "./part";
import type { AudioFile, AudioPart } from "./types";

let n = 0;
const track = (title: string, audio: Partial<AudioPart> = {}, createdAt = "2026-01-01T00:00:00Z"): AudioFile =>
  ({ id: `t${++n}`, title, profileId: "human", createdAt, updatedAt: createdAt, tagIds: [], audio: { ...emptyPart("track"), ...audio } });

const shape = (files: AudioFile[]) => libraryEntries(files).map((e) => (e.kind === "album" ? `${e.title}: ${e.tracks.map((t) => t.title).join(", ")}` : e.file.title));

describe("albums and the library's order", () => {
  it.each([
    ["case and a trailing blank make no other album; a lone album track stays single",
      [track("One", { album: "Blue Hour", albumArtist: "Ana" }), track("Two", { album: "blue hour ", albumArtist: "ANA" }), track("Lone", { album: "Other" })],
      ["Blue Hour: One, Two", "Lone"]],
    ["another album artist is another album",
      [track("One", { album: "Hits", albumArtist: "A" }), track("Two", { album: "Hits", albumArtist: "B" })], ["One", "Two"]],
    ["disc first (missing is 1), then track (missing last), then titles in number order",
      [track("Track 10", { album: "X" }), track("Track 2", { album: "X" }), track("Loose", { album: "X", trackNumber: null, discNumber: 1 }),
        track("D2", { album: "X", discNumber: 2, trackNumber: 1 }), track("First", { album: "X", trackNumber: 1 })],
      ["X: First, Loose, Track 2, Track 10, D2"]],
    ["accents and case are ignored between titles",
      [track("Élan 3", { album: "Y" }), track("elan 20", { album: "Y" }), track("Elan 1", { album: "Y" })], ["Y: Elan 1, Élan 3, elan 20"]],
    ["whitespace runs and NFC forms are one key",
      [track("A", { album: "Cafe\u0301  Nights" }), track("B", { album: "Café Nights" })], ["Cafe\u0301  Nights: A, B"]],
  ])("%s", (_, files, want) => {
    expect(shape(files as AudioFile[])).toEqual(want);
  });

  it("orders entries newest first, an album by its newest track, and names its artist", () => {
    const files = [
      track("Old single", {}, "2026-01-01T00:00:00Z"),
      track("A1", { album: "Al", artist: "Sam" }, "2026-01-02T00:00:00Z"),
      track("A2", { album: "Al", artist: "sam " }, "2026-01-05T00:00:00Z"),
      track("New single", {}, "2026-01-04T00:00:00Z"),
    ];
    const entries = libraryEntries(files);
    expect(entries.map((e) => e.kind)).toEqual(["album", "single", "single"]);
    expect(entries[0]).toMatchObject({ title: "Al", artist: "Sam", age: "2026-01-05T00:00:00Z" });
    expect(playOrder(entries).map((t) => t.title)).toEqual(["A1", "A2", "New single", "Old single"]);
    const mixed = libraryEntries([track("x", { album: "M", artist: "P" }), track("y", { album: "M", artist: "Q" })]);
    expect(mixed[0]).toMatchObject({ kind: "album", artist: null });
    const byAlbumArtist = libraryEntries([track("x", { album: "M", artist: "P", albumArtist: "Band" }), track("y", { album: "M", artist: "Q", albumArtist: "Band" })]);
    expect(byAlbumArtist[0]).toMatchObject({ kind: "album", artist: "Band" });
  });
});

describe("what the import takes as audio", () => {
  const bytes = (...parts: (string | number[])[]) =>
    Uint8Array.from(parts.flatMap((p) => (typeof p === "string" ? [...p].map((c) => c.charCodeAt(0)) : p)));
  it.each([
    ["audio/mpeg", bytes("plain text"), "audio/mpeg"],
    ["text/plain", bytes("ID3"), null],
    ["", bytes("ID3", [3, 0]), "audio/mpeg"],
    ["", bytes("fLaC"), "audio/flac"],
    ["application/ogg", bytes("OggS"), "audio/ogg"],
    ["", bytes("RIFF", [0, 0, 0, 0], "WAVE"), "audio/wav"],
    ["", bytes([0, 0, 0, 32], "ftypM4A "), "audio/mp4"],
    ["", bytes([0, 0, 0, 32], "ftypisom"), null],
    ["", bytes([0, 0, 0, 32], "ftypmp42", [0, 0, 0, 33], "hdlr", [0, 0, 0, 0, 0, 0, 0, 0], "soun"), "audio/mp4"],
    ["", bytes([0, 0, 0, 32], "ftypmp42", [0, 0, 0, 33], "hdlr", [0, 0, 0, 0, 0, 0, 0, 0], "soun", [0, 0, 0, 33], "hdlr", [0, 0, 0, 0, 0, 0, 0, 0], "vide"), null],
    ["", bytes([0xff, 0xf1, 0x50]), "audio/aac"],
    ["", bytes([0xff, 0xfb, 0x90]), "audio/mpeg"],
    ["", bytes("just words"), null],
    ["application/octet-stream", bytes("%PDF-1.7"), null],
  ])("type %j with %j is %j", (type, head, want) => {
    expect(audioTypeOf(type, head)).toBe(want);
  });

  it.each([[1, "1 file that isn't audio"], [2, "2 files that aren't audio"], [12, "12 files that aren't audio"]])("%i skipped reads %j", (k, text) => {
    expect(skippedText(k)).toBe(text);
  });
});

describe("a mix's content", () => {
  const mix = (patch: (m: ReturnType<typeof newMix>) => void) => { const m = newMix(); patch(m); return JSON.stringify(m); };
  it.each([
    ["{not json", MIX_TEXT.notJson],
    ["[]", MIX_TEXT.controls],
    [mix((m) => { m.crossfader = 1.5; }), MIX_TEXT.controls],
    [mix((m) => { m.masterVolume = -0.1; }), MIX_TEXT.controls],
    [JSON.stringify({ crossfader: 0, masterVolume: 1 }), MIX_TEXT.controls],
    [mix((m) => { m.decks.A.pitch = 0.49; }), MIX_TEXT.deck],
    [mix((m) => { m.decks.B.eq.high = 12.5; }), MIX_TEXT.deck],
    [mix((m) => { m.decks.B.volume = Number.NaN; }), MIX_TEXT.deck],
    [mix((m) => { (m.decks as Record<string, unknown>).B = undefined; }), MIX_TEXT.deck],
    [mix((m) => { (m.decks.A as unknown as Record<string, unknown>).trackNoteId = 7; }), MIX_TEXT.deck],
  ])("%s is refused: %s", (text, error) => {
    expect(parseMix(text)).toEqual({ ok: false, error });
  });

  it("takes the ends of every range and an empty text as a new mix", () => {
    const edge = mix((m) => { m.crossfader = -1; m.masterVolume = 0; m.decks.A = { trackNoteId: "f1", volume: 0, pitch: 2, eq: { low: -12, mid: 12, high: 0 } }; });
    expect(parseMix(edge)).toEqual({ ok: true, mix: JSON.parse(edge) });
    expect(parseMix("  ")).toEqual({ ok: true, mix: newMix() });
  });

  it.each([
    [120, 1, 100, 1.2], [120, 1, 50, 2], [60, 1, 200, 0.5], [100, 1.1, 110, 1],
    [120, 1, 0, null], [0, 1, 120, null], [120, 1, null, null], [Number.POSITIVE_INFINITY, 1, 120, null], [120, 1, Number.NaN, null],
  ])("A %s BPM at pitch %s, B %s BPM: B's pitch %s", (a, p, b, want) => {
    const got = matchPitch(a, p, b);
    if (want === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(want, 10);
  });

  it("labels the match and the controls as the mixer shows them", () => {
    expect(matchLabel(120, 100)).toBe("Match Deck B to Deck A (100 BPM → 120 BPM)");
    expect([-1, -0.25, 0, 0.5, 1].map(crossfaderText)).toEqual(["-1.00", "-0.25", "0.00", "+0.50", "+1.00"]);
  });

  it.each([[null, null], [[0, 0.5, 1], [0, 0.5, 1]], [[0, 1.5], "x"], [["a"], "x"], ["peaks", "x"], [[Number.NaN], "x"]])("peaks %j", (peaks, want) => {
    if (want === "x") expect(() => checkPeaks(peaks)).toThrow(MIX_TEXT.waveform);
    else expect(checkPeaks(peaks)).toEqual(want);
  });
});

describe("waveform peaks", () => {
  it("are the loudest sample of each slice over every channel", () => {
    const left = Float32Array.from([0.1, -0.9, 0.2, 0.3, 0, 0]);
    const right = Float32Array.from([0, 0, 0, -0.4, 0.25, 1.5]);
    const buffer = { numberOfChannels: 2, length: 6, getChannelData: (c: number) => (c ? right : left) };
    expect(peaksOf(buffer, 3)).toEqual([0.9, 0.4, 1]);
    expect(peaksOf(buffer, 100)).toHaveLength(6);
    expect(peaksOf({ numberOfChannels: 1, length: 0, getChannelData: () => new Float32Array() })).toEqual([]);
  });
});
