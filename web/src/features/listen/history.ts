// What was played, newest first: each File once, at its latest play, kept
// in this browser's storage under the player's account-scoped name (so a
// sign-in of another account starts without it).
import { createSignal } from "solid-js";
import type { AudioFile } from "../../core/data/listen";
import { LEGACY_AUDIO_PLAYBACK_KEY } from "./keys";

export const HISTORY_LIMIT = 50;
export const HISTORY_TEXT = {
  empty: "Nothing played yet. What you play shows up here, newest first.",
} as const;

export interface Played { id: string; title: string; kind: AudioFile["audio"]["kind"]; playedAt: string }

// The stored list as far as it is readable; anything else reads as none.
export function readHistory(raw: string | null): Played[] {
  let parsed: unknown;
  try { parsed = JSON.parse(raw ?? "null"); } catch { return []; }
  const list = (parsed as { history?: unknown } | null)?.history;
  if (!Array.isArray(list)) return [];
  return list.filter((p): p is Played => !!p && typeof p === "object" && typeof p.id === "string" && typeof p.title === "string"
    && typeof p.kind === "string" && typeof p.playedAt === "string" && Number.isFinite(Date.parse(p.playedAt))).slice(0, HISTORY_LIMIT);
}

type PlayedFile = { id: string; title: string; audio: Pick<AudioFile["audio"], "kind"> };

export function withPlayed(list: readonly Played[], file: PlayedFile, at: Date): Played[] {
  const entry: Played = { id: file.id, title: file.title, kind: file.audio.kind, playedAt: at.toISOString() };
  return [entry, ...list.filter((p) => p.id !== file.id)].slice(0, HISTORY_LIMIT);
}

const storage = () => (typeof localStorage === "undefined" ? null : localStorage);
const [history, setHistory] = createSignal<Played[]>(readHistory(storage()?.getItem(LEGACY_AUDIO_PLAYBACK_KEY) ?? null));
export const playHistory = history;

export function notePlayed(file: PlayedFile, at = new Date()): void {
  // Another window may have played something since this one read the list.
  const next = withPlayed(readHistory(storage()?.getItem(LEGACY_AUDIO_PLAYBACK_KEY) ?? null), file, at);
  setHistory(next);
  try { storage()?.setItem(LEGACY_AUDIO_PLAYBACK_KEY, JSON.stringify({ history: next })); } catch { /* full storage: the list stays for this page */ }
}
