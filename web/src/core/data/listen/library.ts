// The library's order and albums, and what the import takes as audio.
import type { AudioFile } from "./types";

// Text keys: NFC, trimmed, runs of white space as one blank, lower case.
// ASCII text is its own NFC form, so only other text is normalised.
const ASCII = /^[\x00-\x7f]*$/;
export const normalKey = (s: string | null | undefined): string => {
  if (!s) return "";
  return (ASCII.test(s) ? s : s.normalize("NFC")).trim().replace(/\s+/g, " ").toLowerCase();
};

// Titles in natural number order, case and accents ignored.
const titles = new Intl.Collator("en", { numeric: true, sensitivity: "base" });
export const compareTitles = (a: string, b: string): number => titles.compare(a, b);

export type LibraryEntry =
  | { kind: "album"; key: string; title: string; artist: string | null; tracks: AudioFile[]; age: string }
  | { kind: "single"; key: string; file: AudioFile; age: string };

// The album a track belongs to, or null without an album title.
export function albumKey(f: AudioFile): string | null {
  const album = normalKey(f.audio.album);
  if (!album) return null;
  return `${normalKey(f.audio.albumArtist)}\u0000${album}`;
}

export function compareAlbumTracks(a: AudioFile, b: AudioFile): number {
  const disc = (f: AudioFile) => f.audio.discNumber ?? 1;
  const track = (f: AudioFile) => f.audio.trackNumber ?? Number.POSITIVE_INFINITY;
  return disc(a) - disc(b)
    || (track(a) === track(b) ? 0 : track(a) < track(b) ? -1 : 1)
    || (a.createdAt < b.createdAt ? -1 : a.createdAt > b.createdAt ? 1 : 0)
    || compareTitles(a.title, b.title);
}

function albumArtist(tracks: AudioFile[]): string | null {
  const first = tracks[0].audio.albumArtist?.trim();
  if (first) return first;
  const artist = tracks[0].audio.artist?.trim();
  if (artist && tracks.every((t) => normalKey(t.audio.artist) === normalKey(artist))) return artist;
  return null;
}

const newest = (files: AudioFile[]) => files.reduce((m, f) => (f.createdAt > m ? f.createdAt : m), "");

// Albums (an album key with two tracks or more) and single entries,
// newest first.
export function libraryEntries(files: readonly AudioFile[]): LibraryEntry[] {
  const byAlbum = new Map<string, AudioFile[]>();
  const loose: AudioFile[] = [];
  for (const f of files) {
    const key = albumKey(f);
    if (!key) { loose.push(f); continue; }
    const album = byAlbum.get(key);
    if (album) album.push(f);
    else byAlbum.set(key, [f]);
  }
  const entries: LibraryEntry[] = [];
  for (const f of loose) entries.push({ kind: "single", key: `file:${f.id}`, file: f, age: f.createdAt });
  for (const [key, tracks] of byAlbum) {
    if (tracks.length < 2) {
      entries.push({ kind: "single", key: `file:${tracks[0].id}`, file: tracks[0], age: tracks[0].createdAt });
      continue;
    }
    const sorted = tracks.sort(compareAlbumTracks);
    entries.push({ kind: "album", key: `album:${key}`, title: sorted[0].audio.album!.trim(), artist: albumArtist(sorted), tracks: sorted, age: newest(sorted) });
  }
  // Newest first; equal ages keep a stable, readable order.
  return entries.sort((a, b) => (a.age < b.age ? 1 : a.age > b.age ? -1 : compareTitles(entryTitle(a), entryTitle(b))));
}

export const entryTitle = (e: LibraryEntry) => (e.kind === "album" ? e.title : e.file.title);

// The entries' tracks in play order: what "Play All" and a track's
// following tracks come from.
export const playOrder = (entries: readonly LibraryEntry[]): AudioFile[] =>
  entries.flatMap((e) => (e.kind === "album" ? e.tracks : [e.file]));

export const skippedText = (n: number): string => (n === 1 ? "1 file that isn't audio" : `${n} files that aren't audio`);

const ascii = (b: Uint8Array, at: number, s: string) => [...s].every((c, i) => b[at + i] === c.charCodeAt(0));

// The audio type the bytes show, or null when they show none.
export function sniffAudio(b: Uint8Array): string | null {
  if (ascii(b, 0, "ID3")) return "audio/mpeg";
  if (ascii(b, 0, "fLaC")) return "audio/flac";
  if (ascii(b, 0, "OggS")) return "audio/ogg";
  if (ascii(b, 0, "RIFF") && ascii(b, 8, "WAVE")) return "audio/wav";
  if (ascii(b, 0, "FORM") && (ascii(b, 8, "AIFF") || ascii(b, 8, "AIFC"))) return "audio/aiff";
  if (ascii(b, 4, "ftyp")) {
    if (ascii(b, 8, "M4A ") || ascii(b, 8, "M4B ") || ascii(b, 8, "M4P ")) return "audio/mp4";
    return mp4Handlers(b) === "sound" ? "audio/mp4" : null;
  }
  if (b.length > 1 && b[0] === 0xff && (b[1] & 0xe0) === 0xe0) {
    // An ADTS header has layer 0; MPEG audio frames have layers 1 to 3.
    return (b[1] & 0x06) === 0 ? "audio/aac" : "audio/mpeg";
  }
  return null;
}

// A generic MP4 (brand "mp42", "isom" …) is audio when its tracks' handlers
// name sound and no video.
function mp4Handlers(b: Uint8Array): "sound" | "video" | null {
  let sound = false;
  for (let i = b.indexOf(0x68, 8); i >= 0 && i + 16 <= b.length; i = b.indexOf(0x68, i + 1)) {
    if (!ascii(b, i, "hdlr")) continue;
    if (ascii(b, i + 12, "vide")) return "video";
    if (ascii(b, i + 12, "soun")) sound = true;
  }
  return sound ? "sound" : null;
}

// Types a browser gives audio it does not name as audio.
const UNNAMED = new Set(["", "application/octet-stream", "application/ogg", "video/ogg"]);

// The audio type of an offered file: its own when it is audio, else what
// its bytes show when the browser named none; null for anything else.
export function audioTypeOf(type: string, bytes: Uint8Array): string | null {
  const t = type.trim().toLowerCase();
  if (t.startsWith("audio/")) return t;
  if (!UNNAMED.has(t)) return null;
  return sniffAudio(bytes);
}

export const titleFromName = (name: string): string => {
  const base = name.split("/").pop() ?? name;
  return base.replace(/\.[A-Za-z0-9]{1,5}$/, "").trim() || base;
};
