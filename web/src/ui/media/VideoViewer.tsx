// The page of a video file. Its bytes live in the page's own store; a media
// provider turns them into a URL the element plays.
import { For, Show, createEffect, createSignal, on, onCleanup } from "solid-js";
import { downloadProvider, getMediaProvider, type MediaHandle, type MediaProvider } from "../../platform/media/providers";
import type { VideoSource } from "../../platform/media/range";
import { resumeStalledPlayback, type StallWatch } from "../../platform/media/stall";
import {
  MIB, bufferedSegments, classifyVideoFailure, downloadName, durationLabel, effectivePlayback, isLoopDocument, parseVideoDocument,
  prefetchOffset, probeMediaUrl, toggledPlayback, type Playback, type VideoDocument,
} from "./videoDocument";
import "./video.css";

export interface VideoFile { id: string; title?: string; content: string }

export interface VideoServices {
  files: { open(id: string): Promise<VideoFile | null>; save(id: string, content: string): Promise<void> };
  video: { source(mediaId: string): Promise<VideoSource | null> } | null;
  attachments?: { blob(mediaId: string): Promise<Blob | null> };
  saveFile(blob: Blob, name: string, mimeType: string): Promise<void>;
  provider?: () => Promise<MediaProvider>;
}

type State = "loading" | "missing" | "invalid" | "unavailable" | "error" | "ready";
const SPEEDS = [0.5, 1, 1.25, 1.5, 2];
const DOWNLOAD_PIECE = 2 * MIB;

const TEXTS: Record<Exclude<State, "ready" | "loading">, string> = {
  missing: "This video no longer exists.",
  invalid: "This video File has no playable media yet.",
  unavailable: "The video hasn't reached this device yet. It will play once it has synced.",
  error: "Couldn't open this video.",
};

export function VideoViewer(props: { fileId: string; services: VideoServices }) {
  const [state, setState] = createSignal<State>("loading");
  const [file, setFile] = createSignal<VideoFile | null>(null);
  const [doc, setDoc] = createSignal<VideoDocument | null>(null);
  const [url, setUrl] = createSignal<string | undefined>();
  const [poster, setPoster] = createSignal<string | undefined>();
  const [mode, setMode] = createSignal<"range" | "download">("range");
  const [progress, setProgress] = createSignal<number | null>(null);
  const [buffered, setBuffered] = createSignal<[number, number][]>([]);
  const [banner, setBanner] = createSignal<"decode" | "transport" | null>(null);
  const [actionError, setActionError] = createSignal<{ text: string; retry: () => void } | null>(null);
  const [loop, setLoop] = createSignal(false);
  const [muted, setMuted] = createSignal(false);
  const [rate, setRate] = createSignal(1);
  const [downloading, setDownloading] = createSignal<number | null>(null);
  const [saving, setSaving] = createSignal(false);
  const [failure, setFailure] = createSignal<string | null>(null);
  let video: HTMLVideoElement | undefined;
  let stalls: StallWatch | undefined;
  let generation = 0;
  let handle: MediaHandle | undefined;
  let source: VideoSource | undefined;
  let lastBucket: number | null = null;
  let retried = false;
  let reopened = false;

  const teardown = () => {
    handle?.close(); handle = undefined;
    source?.release(); source = undefined;
    const p = poster(); if (p) URL.revokeObjectURL(p);
    setUrl(undefined); setPoster(undefined); setProgress(null); setBuffered([]); setBanner(null); setActionError(null);
    lastBucket = null; retried = false; reopened = false;
  };

  const applyPlayback = (d: VideoDocument) => { const p = effectivePlayback(d); setLoop(p.loop); setMuted(p.muted); };

  const openThrough = async (provider: MediaProvider, mine: number, src: VideoSource) => {
    setMode(provider.kind === "download" ? "download" : "range");
    const h = await provider.open(src.mediaId, src, { onProgress: (done, total) => { if (mine === generation) setProgress(total > 0 ? done / total : null); } });
    if (mine !== generation) { h.close(); return; }
    handle?.close();
    handle = h;
    setMode(h.mode);
    setProgress(null);
    setUrl(h.url);
    setState("ready");
  };

  const load = async (id: string) => {
    const mine = ++generation;
    teardown();
    setState("loading");
    setFailure(null);
    try {
      const f = await props.services.files.open(id);
      if (mine !== generation) return;
      if (!f) { setState("missing"); return; }
      setFile(f);
      const d = parseVideoDocument(f.content);
      if (!d) { setState("invalid"); return; }
      setDoc(d);
      applyPlayback(d);
      const src = props.services.video ? await props.services.video.source(d.mediaId) : null;
      if (mine !== generation) { src?.release(); return; }
      if (!src) { setState("unavailable"); return; }
      source = src;
      src.prefetch(0);
      src.prefetchTail();
      if (d.posterMediaId && props.services.attachments) {
        void props.services.attachments.blob(d.posterMediaId).then((b) => {
          if (b && mine === generation) setPoster(URL.createObjectURL(b));
        }, () => undefined);
      }
      await openThrough(await (props.services.provider ?? getMediaProvider)(), mine, src);
    } catch (e) {
      if (mine !== generation) return;
      setFailure(e instanceof Error ? e.message : String(e));
      setState("error");
    }
  };

  createEffect(on(() => props.fileId, (id) => void load(id)));
  createEffect(() => { const r = rate(); if (video) video.playbackRate = r; });
  onCleanup(() => { generation++; teardown(); stalls?.stop(); });
  // The player can stop for good at a point it holds the data for: it is
  // loaded again there (see stall.ts).
  const attach = (el: HTMLVideoElement) => { video = el; stalls?.stop(); stalls = resumeStalledPlayback(el); };

  const prefetchNow = () => {
    if (!video || !source) return;
    const offset = prefetchOffset(video.currentTime, video.duration, source.size);
    const bucket = Math.floor(offset / MIB);
    if (bucket !== lastBucket) { lastBucket = bucket; source.prefetch(offset); }
  };
  const updateBuffered = () => { if (video) setBuffered(bufferedSegments(video.buffered, video.duration)); };

  const resumeAt = (time: number, play: boolean) => {
    if (!video) return;
    const v = video;
    v.addEventListener("loadedmetadata", () => { v.currentTime = time; if (play) void v.play().catch(() => undefined); }, { once: true });
    v.load();
  };

  const onError = async () => {
    if (!video || !handle) return;
    const mine = generation;
    const code = video.error?.code ?? null;
    const time = video.currentTime;
    const playing = !video.paused || video.autoplay;
    // A range URL this player cannot read: play it once from memory instead.
    if (code === 4 && handle.mode === "range" && !reopened && source) {
      reopened = true;
      try { await openThrough(downloadProvider(), mine, source); resumeAt(time, playing); } catch (e) {
        if (mine === generation) { setFailure(e instanceof Error ? e.message : String(e)); setState("error"); }
      }
      return;
    }
    const h = handle;
    const result = await classifyVideoFailure({
      code, mode: h.mode, retriedSincePlay: retried, reconnect: h.reconnect, probe: () => probeMediaUrl(h.url),
    });
    if (mine !== generation) return;
    if (result === "retried") { retried = true; resumeAt(time, playing); return; }
    setBanner(result);
  };

  const retryTransport = async () => {
    setBanner(null);
    retried = false;
    await handle?.reconnect?.().catch(() => false);
    resumeAt(video?.currentTime ?? 0, true);
  };

  const savePlayback = async (next: Playback) => {
    const f = file(), d = doc();
    if (!f || !d || saving()) return;
    setSaving(true);
    setActionError(null);
    try {
      await props.services.files.save(f.id, JSON.stringify({ ...d, playback: next }));
      const again = await props.services.files.open(f.id);
      const nd = parseVideoDocument(again?.content);
      if (nd) { setDoc(nd); applyPlayback(nd); if (effectivePlayback(nd).autoplay) void video?.play().catch(() => undefined); }
    } catch {
      setActionError({ text: "Couldn't save the playback setting.", retry: () => void savePlayback(next) });
    } finally {
      setSaving(false);
    }
  };

  const download = async () => {
    const src = source, d = doc();
    if (!src || !d || downloading() !== null) return;
    setDownloading(0);
    setActionError(null);
    try {
      const pieces: Uint8Array[] = [];
      for (let start = 0; start < src.size; start += DOWNLOAD_PIECE) {
        const end = Math.min(src.size, start + DOWNLOAD_PIECE);
        const piece = await src.read(start, end);
        if (piece.length !== end - start) throw new Error("video_read_short");
        pieces.push(piece);
        setDownloading(end / src.size);
      }
      await props.services.saveFile(new Blob(pieces as BlobPart[], { type: src.mimeType }), downloadName(file()?.title, d.mimeType), d.mimeType);
    } catch {
      setActionError({ text: "Couldn't download this video.", retry: () => void download() });
    } finally {
      setDownloading(null);
    }
  };

  const title = () => file()?.title?.trim() || "Untitled Video";
  const pct = (x: number) => `${Math.round(x * 100)}%`;

  return (
    <section class="video-viewer" data-video-state={state()} aria-labelledby="video-title">
      <header class="video-head">
        <h1 id="video-title">{title()}</h1>
        <Show when={durationLabel(doc()?.durationMs)}>{(l) => <span class="video-duration">{l()}</span>}</Show>
      </header>
      <Show when={state() === "loading"}>
        <p class="video-status" role="status">{progress() !== null ? `Downloading video… ${pct(progress()!)}` : "Loading video…"}</p>
      </Show>
      <Show when={state() !== "loading" && state() !== "ready"}>
        <div class="video-status" role="alert" data-failure={failure() ?? undefined}>
          <p>{TEXTS[state() as keyof typeof TEXTS]}</p>
          <Show when={state() === "error"}><button type="button" onClick={() => void load(props.fileId)}>Retry</button></Show>
        </div>
      </Show>
      <Show when={state() === "ready"}>
        <Show when={banner() === "decode"}>
          <p class="video-banner warning" role="status">This video may not play here: this browser can't decode its format. Download it to play it elsewhere.</p>
        </Show>
        <Show when={banner() === "transport"}>
          <div class="video-banner danger" role="alert"><span>The video stopped loading on this device.</span>
            <button type="button" onClick={() => void retryTransport()}>Retry</button></div>
        </Show>
        <video ref={attach} class="video-element" controls playsinline preload="metadata" src={url()} poster={poster()}
          autoplay={doc()?.playback?.autoplay ?? false} loop={loop()} muted={muted()} aria-label={title()}
          onPlaying={() => { retried = false; setBanner(null); }}
          onTimeUpdate={() => { prefetchNow(); updateBuffered(); }}
          onSeeking={() => { lastBucket = null; prefetchNow(); }}
          onLoadedMetadata={updateBuffered} onProgress={updateBuffered} onError={() => void onError()} />
        <div class="video-buffered" role="img" aria-label="Buffered">
          <For each={buffered()}>{([a, b]) => <span style={{ left: `${a * 100}%`, width: `${(b - a) * 100}%` }} />}</For>
        </div>
        <Show when={mode() === "download"}><p class="video-mode">Downloaded to this device before playing.</p></Show>
        <div class="video-controls">
          <button type="button" aria-pressed={loop()} onClick={() => setLoop(!loop())}>{loop() ? "Loop on" : "Loop off"}</button>
          <button type="button" aria-pressed={muted()} onClick={() => setMuted(!muted())}>{muted() ? "Unmute" : "Mute"}</button>
          <div class="video-speeds" role="group" aria-label="Playback speed">
            <For each={SPEEDS}>{(s) => <button type="button" aria-pressed={rate() === s} onClick={() => setRate(s)}>{s}×</button>}</For>
          </div>
          <button type="button" data-loop-setting disabled={saving()} onClick={() => { const d = doc(); if (d) void savePlayback(toggledPlayback(d)); }}>
            {doc() && isLoopDocument(doc()!) ? "Play normally" : "Set as loop"}
          </button>
          <button type="button" data-video-download disabled={downloading() !== null} onClick={() => void download()}>
            {downloading() !== null ? `Downloading ${pct(downloading()!)}` : "Download"}
          </button>
        </div>
        <Show when={actionError()}>{(a) => (
          <div class="video-banner danger" role="alert"><span>{a().text}</span><button type="button" onClick={() => a().retry()}>Retry</button></div>
        )}</Show>
      </Show>
    </section>
  );
}
