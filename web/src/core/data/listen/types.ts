// Audio Files as Listen works with them: the audio part of the catalog and
// the service views reach as `services.listen`.
import type { Rec } from "../../model/records";

export type AudioKind = "track" | "voice" | "mix" | "podcast";

export const KIND_LABELS: Record<AudioKind, string> = { track: "Track", voice: "Voice memo", mix: "Mix", podcast: "Episode" };
// The heading of the text kept beside the sound (a mix's text is its JSON).
export const NOTES_HEADINGS: Record<Exclude<AudioKind, "mix">, string> = {
  voice: "Transcript & Notes", track: "Lyrics & Notes", podcast: "Episode Notes",
};

export interface AudioPart {
  kind: AudioKind;
  mediaId: string | null;
  duration: number | null;
  artist: string | null;
  album: string | null;
  albumArtist: string | null;
  discNumber: number | null;
  trackNumber: number | null;
  bpm: number | null;
  artworkMediaId: string | null;
  waveformPeaks: number[] | null;
  streamingUrl: string | null;
  streamingMimeType: string | null;
}

// An audio File of the library: its catalog fields Listen orders and shows by.
export interface AudioFile {
  id: string;
  title: string;
  profileId: string;
  createdAt: string;
  updatedAt: string;
  tagIds: string[];
  audio: AudioPart;
}

// One file offered to the import: what the browser says of it and its bytes.
export interface ImportCandidate {
  name: string;
  type: string;
  // Where in a chosen folder it lies ("Album/01 Song.mp3"), if anywhere.
  relativePath?: string;
  bytes(): Promise<Uint8Array>;
  // The file itself, read a slice at a time when given (a long track is
  // then never whole in memory).
  blob?: Blob;
}

export interface ImportProgress { done: number; total: number }

export interface ImportResult {
  created: AudioFile[];
  skipped: number;
  // The candidates not imported yet when a failure stopped the import.
  remaining: ImportCandidate[];
  folderId: string | null;
  failure: string | null;
}

// What a decoder makes of the bytes: the decoded length and the peaks.
export interface Decoded { duration: number; peaks: number[] }
export type Decoder = (sound: Blob) => Promise<Decoded>;

export interface Tags {
  title?: string;
  artist?: string;
  album?: string;
  albumArtist?: string;
  discNumber?: number;
  trackNumber?: number;
  bpm?: number;
  artwork?: { bytes: Uint8Array; mediaType: string };
}
export type TagReader = (sound: Blob, mediaType: string) => Promise<Tags>;

// A podcast episode as Discover hands it over.
export interface EpisodeInput {
  title: string;
  // The enclosure: an http or https address and its type.
  audioUrl: string;
  mimeType?: string | null;
  showTitle?: string | null;
  notes?: string | null;
  duration?: number | null;
  // The subscription item it came from, so it is saved once.
  itemId?: string | null;
  profileId?: string;
}

export interface Playlist { id: string; name: string; color: string; fileIds: string[] }

export interface ListenService {
  // Every live audio File.
  audioFiles(): Promise<AudioFile[]>;
  audioFile(id: string): Promise<AudioFile | null>;
  // Imports the candidates one after another; files that are not audio are
  // counted, not imported. With a folder name the tracks go into a new
  // Desk folder of that name.
  importFiles(candidates: readonly ImportCandidate[], options?: { folderName?: string | null; folderId?: string | null; profileId?: string;
    onProgress?: (p: ImportProgress) => void }): Promise<ImportResult>;
  // An empty audio File (one made from "New file") takes a chosen file as
  // its track; a file that is not audio is refused.
  attachFile(fileId: string, candidate: ImportCandidate): Promise<AudioFile>;
  // A new, empty audio File of the kind (a voice memo to record, a mix).
  create(kind: "voice" | "mix", options?: { title?: string; profileId?: string; content?: string }): Promise<AudioFile>;
  // Saves a recording as the File's sound (replacing an earlier one); the
  // transcript goes into its text only while that text is empty.
  saveRecording(fileId: string, input: { bytes: Uint8Array | Blob; mediaType: string; transcript?: string | null }): Promise<AudioFile>;
  // A podcast episode kept in the library as an audio File of kind
  // "podcast"; the same episode (by item, else by address) is saved once.
  addEpisode(episode: EpisodeInput): Promise<AudioFile>;
  // The sound's bytes, or null when they are not on this device.
  sound(file: AudioFile): Promise<Blob | null>;
  playlists(profileId?: string): Promise<Playlist[]>;
  createPlaylist(name: string, profileId?: string): Promise<Playlist>;
  // Tags the Files; answers how many were added.
  addToPlaylist(tagId: string, fileIds: readonly string[]): Promise<number>;
  removeFromPlaylist(tagId: string, fileId: string): Promise<void>;
  // Tags, BPM or peaks changed: metadata only.
  updateAudio(fileId: string, patch: Partial<AudioPart>): Promise<AudioFile>;
}

export type { Rec };
