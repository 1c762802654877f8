// The one player Listen and the audio pages share: the File playing, its
// queue, position and speed. Stored sounds play from a blob (the webview
// plays no media from the app's own schemes); an episode's address is
// fetched and played the same way, since plain http media is not allowed.
import { createSignal } from "solid-js";
import type { AudioFile, ListenService } from "../../core/data/listen";
import { AUDIO_PLAYING_CHANNEL } from "./keys";
import { notePlayed } from "./history";

export const PLAYER_TEXT = {
  playbackFailed: "Playback failed",
  loadAudio: "Failed to load audio",
  notFound: "Audio not found",
  loadMedia: "Failed to load media",
  streaming: "Failed to load streaming URL",
} as const;

export const SPEEDS = [0.5, 0.75, 1, 1.25, 1.5, 2] as const;

export interface PlayerState {
  file: AudioFile | null;
  queue: AudioFile[];
  playing: boolean;
  loading: boolean;
  position: number;
  // The decoded length where it is known: an element misreports recordings'.
  duration: number;
  speed: number;
  error: string | null;
}

const [state, setState] = createSignal<PlayerState>({ file: null, queue: [], playing: false, loading: false, position: 0, duration: 0, speed: 1, error: null });
export const playerState = state;

let element: HTMLAudioElement | null = null;
let url: string | null = null;
let current: Blob | null = null;
let generation = 0;
const channel = typeof BroadcastChannel === "function" ? new BroadcastChannel(AUDIO_PLAYING_CHANNEL) : null;
// Another window started playing: this one stops.
if (channel) channel.onmessage = () => pause();

function audio(): HTMLAudioElement {
  if (element) return element;
  const a = new Audio();
  a.preload = "auto";
  a.addEventListener("timeupdate", () => setState((s) => ({ ...s, position: a.currentTime })));
  a.addEventListener("play", () => setState((s) => ({ ...s, playing: true })));
  a.addEventListener("pause", () => setState((s) => ({ ...s, playing: false })));
  a.addEventListener("loadedmetadata", () => setState((s) => ({ ...s, duration: s.duration || (Number.isFinite(a.duration) ? a.duration : 0) })));
  a.addEventListener("error", () => { if (url) setState((s) => ({ ...s, playing: false, loading: false, error: PLAYER_TEXT.loadAudio })); });
  a.addEventListener("ended", () => void next());
  element = a;
  return a;
}

let service: ListenService | null = null;

async function sourceOf(listen: ListenService, file: AudioFile): Promise<Blob> {
  const fresh = await listen.audioFile(file.id);
  if (!fresh) throw new Error(PLAYER_TEXT.notFound);
  if (fresh.audio.mediaId) {
    const blob = await listen.sound(fresh).catch(() => null);
    if (!blob) throw new Error(PLAYER_TEXT.loadMedia);
    return blob;
  }
  if (fresh.audio.streamingUrl) {
    try {
      const r = await fetch(fresh.audio.streamingUrl);
      if (!r.ok) throw new Error(String(r.status));
      const blob = await r.blob();
      return fresh.audio.streamingMimeType && !blob.type.startsWith("audio/") ? new Blob([blob], { type: fresh.audio.streamingMimeType }) : blob;
    } catch {
      throw new Error(PLAYER_TEXT.streaming);
    }
  }
  throw new Error(PLAYER_TEXT.loadMedia);
}

// Plays the File, with the tracks after it in the list it was started from queued.
export async function play(listen: ListenService, file: AudioFile, following: readonly AudioFile[] = []): Promise<void> {
  service = listen;
  const mine = ++generation;
  const a = audio();
  a.pause();
  setState((s) => ({ ...s, file, queue: [...following], playing: false, loading: true, position: 0, duration: file.audio.duration ?? 0, error: null }));
  let blob: Blob;
  try {
    blob = await sourceOf(listen, file);
  } catch (e) {
    if (mine === generation) setState((s) => ({ ...s, loading: false, error: e instanceof Error ? e.message : PLAYER_TEXT.playbackFailed }));
    return;
  }
  if (mine !== generation) return;
  if (url) URL.revokeObjectURL(url);
  current = blob;
  url = URL.createObjectURL(blob);
  a.src = url;
  a.playbackRate = state().speed;
  await resume();
  if (mine === generation && state().playing) notePlayed(file);
}

export async function resume(): Promise<void> {
  const a = audio();
  if (!a.src) return;
  channel?.postMessage({ at: Date.now() });
  try {
    await a.play();
    setState((s) => ({ ...s, loading: false, playing: true, error: null }));
  } catch (e) {
    // A newer source replaced this one before it started.
    if (e instanceof DOMException && e.name === "AbortError") return;
    setState((s) => ({ ...s, loading: false, playing: false, error: s.error ?? PLAYER_TEXT.playbackFailed }));
  }
}

export function pause(): void {
  element?.pause();
}

export function seek(seconds: number): void {
  const a = audio();
  const end = state().duration || a.duration || 0;
  const to = Math.max(0, Math.min(Number.isFinite(end) && end > 0 ? end : seconds, seconds));
  a.currentTime = to;
  setState((s) => ({ ...s, position: to }));
}

export function setSpeed(speed: number): void {
  audio().playbackRate = speed;
  setState((s) => ({ ...s, speed }));
}

export async function next(): Promise<void> {
  const [following, ...rest] = state().queue;
  if (!following || !service) {
    setState((s) => ({ ...s, playing: false }));
    return;
  }
  await play(service, following, rest);
}

const EXTENSIONS: Record<string, string> = { "audio/mpeg": "mp3", "audio/mp4": "m4a", "audio/wav": "wav", "audio/x-wav": "wav", "audio/flac": "flac", "audio/ogg": "ogg", "audio/aac": "aac", "audio/webm": "webm" };

// Saves the playing File's sound under its title.
export async function download(listen: ListenService, file: AudioFile): Promise<void> {
  const blob = state().file?.id === file.id && current ? current : await sourceOf(listen, file);
  const a = document.createElement("a");
  const href = URL.createObjectURL(blob);
  a.href = href;
  a.download = `${file.title.replace(/[\\/:*?"<>|]+/g, " ").trim() || "audio"}.${EXTENSIONS[blob.type.split(";")[0]] ?? "audio"}`;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(href), 60_000);
}

export const timeText = (seconds: number): string => {
  const s = Math.max(0, Math.floor(seconds));
  const h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), r = s % 60;
  return h ? `${h}:${String(m).padStart(2, "0")}:${String(r).padStart(2, "0")}` : `${m}:${String(r).padStart(2, "0")}`;
};
