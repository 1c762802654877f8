// The video file's document and the small rules of its viewer: playback
// defaults, the duration label, the download's name, the prefetch bucket.
export interface Playback { loop: boolean; muted: boolean; autoplay: boolean }
export interface VideoDocument {
  v: 1;
  mediaId: string;
  mimeType: string;
  posterMediaId?: string;
  durationMs?: number;
  playback?: Partial<Playback>;
}

export const NORMAL_PLAYBACK: Playback = { loop: false, muted: false, autoplay: false };
export const LOOP_PLAYBACK: Playback = { loop: true, muted: true, autoplay: true };
export const MIB = 1_048_576;

export function parseVideoDocument(text: string | null | undefined): VideoDocument | null {
  if (!text || text.trim() === "") return null;
  let d: unknown;
  try { d = JSON.parse(text); } catch { return null; }
  if (typeof d !== "object" || d === null) return null;
  const o = d as Record<string, unknown>;
  if (o.v !== 1 || typeof o.mediaId !== "string" || !o.mediaId.startsWith("media:")) return null;
  if (typeof o.mimeType !== "string" || !o.mimeType.startsWith("video/")) return null;
  return o as unknown as VideoDocument;
}

export function effectivePlayback(d: VideoDocument): Playback {
  const p = d.playback ?? {};
  const pick = (k: keyof Playback) => (typeof p[k] === "boolean" ? (p[k] as boolean) : NORMAL_PLAYBACK[k]);
  return { loop: pick("loop"), muted: pick("muted"), autoplay: pick("autoplay") };
}

export const isLoopDocument = (d: VideoDocument) => d.playback?.loop === true && d.playback?.muted === true && d.playback?.autoplay === true;

export function toggledPlayback(d: VideoDocument): Playback {
  const e = effectivePlayback(d);
  return e.loop && e.muted && e.autoplay ? { ...NORMAL_PLAYBACK } : { ...LOOP_PLAYBACK };
}

export function durationLabel(ms: number | undefined): string | null {
  if (ms === undefined || !(ms > 0)) return null;
  const total = Math.round(ms / 1000);
  const h = Math.floor(total / 3600), m = Math.floor((total % 3600) / 60), s = total % 60;
  const two = (n: number) => String(n).padStart(2, "0");
  return h >= 1 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}

export function downloadName(title: string | undefined, mimeType: string): string {
  const base = (title ?? "").trim() || "Video";
  const name = base.replace(/[\\/:*?"<>|]+/g, "-");
  const ext = mimeType.includes("webm") ? "webm" : mimeType.includes("quicktime") ? "mov" : "mp4";
  return name.toLowerCase().endsWith("." + ext) ? name : `${name}.${ext}`;
}

export function prefetchOffset(currentTime: number, duration: number, size: number): number {
  if (!(duration > 0) || !(size > 0) || !Number.isFinite(currentTime)) return 0;
  return Math.floor(Math.min(1, Math.max(0, currentTime / duration)) * size);
}

export function bufferedSegments(ranges: { length: number; start(i: number): number; end(i: number): number }, duration: number): [number, number][] {
  if (!(duration > 0)) return [];
  const out: [number, number][] = [];
  const clamp = (x: number) => Math.min(1, Math.max(0, x));
  for (let i = 0; i < ranges.length; i++) {
    const a = clamp(ranges.start(i) / duration), b = clamp(ranges.end(i) / duration);
    if (b > a) out.push([a, b]);
  }
  return out;
}

export type FailureClass = "decode" | "transport" | "retried";

// What a playback error means. `reconnect` and `probe` are asked only when
// the earlier rules leave the answer open.
export async function classifyVideoFailure(o: {
  code: number | null; mode: "range" | "download"; retriedSincePlay: boolean;
  reconnect?: () => Promise<boolean>; probe: () => Promise<boolean>;
}): Promise<FailureClass> {
  if (o.code === 3 || o.mode === "download") return "decode";
  if (!o.retriedSincePlay && o.reconnect && (await o.reconnect().catch(() => false))) return "retried";
  const reachable = await o.probe().catch(() => false);
  if (reachable && (o.code === null || o.code === 4)) return "decode";
  return "transport";
}

export async function probeMediaUrl(url: string, f: typeof fetch = fetch): Promise<boolean> {
  try {
    const res = await f(url, { headers: { range: "bytes=0-0" }, cache: "no-store" });
    void res.body?.cancel().catch(() => undefined);
    return res.status === 206 || res.status === 200;
  } catch {
    return false;
  }
}
