// An audio File's audio part read from its catalog record.
import { live, type Rec } from "../../model/records";
import type { AudioFile, AudioKind, AudioPart } from "./types";

const KINDS: readonly AudioKind[] = ["track", "voice", "mix", "podcast"];

export const emptyPart = (kind: AudioKind): AudioPart => ({
  kind, mediaId: null, duration: null, artist: null, album: null, albumArtist: null, discNumber: null, trackNumber: null, bpm: null,
  artworkMediaId: null, waveformPeaks: null, streamingUrl: null, streamingMimeType: null,
});

const str = (v: unknown) => (typeof v === "string" ? v : null);
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);

// The audio part of a catalog record, or null when it is no audio File.
export function audioOf(r: Rec | null | undefined): AudioFile | null {
  if (!r || r.format !== "audio" || !live(r) || r.trashed === true || r.trashedAt) return null;
  const a = (r.audio && typeof r.audio === "object" ? r.audio : {}) as Rec;
  const kind = KINDS.includes(a.kind as AudioKind) ? (a.kind as AudioKind) : "track";
  return {
    id: String(r.id), title: str(r.title) || "Untitled Audio", profileId: str(r.profileId) ?? "human",
    createdAt: str(r.createdAt) ?? "", updatedAt: str(r.updatedAt) ?? "",
    tagIds: Array.isArray(r.tagIds) ? r.tagIds.filter((t): t is string => typeof t === "string") : [],
    audio: {
      kind, mediaId: str(a.mediaId), duration: num(a.duration), artist: str(a.artist), album: str(a.album), albumArtist: str(a.albumArtist),
      discNumber: num(a.discNumber), trackNumber: num(a.trackNumber), bpm: num(a.bpm), artworkMediaId: str(a.artworkMediaId),
      waveformPeaks: Array.isArray(a.waveformPeaks) ? (a.waveformPeaks as number[]) : null,
      streamingUrl: str(a.streamingUrl), streamingMimeType: str(a.streamingMimeType),
    },
  };
}

