// The three ways a page hands its video element a URL for bytes it holds:
// the shell's media server, the service worker's relay, or a blob read in
// whole. WebKitGTK's player loads only http(s) and blob URLs (a custom
// scheme ends with MediaError 4 before any request), so this host's shell
// names, when a video is opened, the loopback address that serves the same
// tokens; the fgmedia scheme's URL stays for a shell that names none.
import type { VoiceShell } from "../voice/shell";
import { loadVoiceShell } from "../voice/shell";
import { platformInfo } from "../info";
import { answerMediaRequest, type VideoSource } from "./range";

export type ProviderKind = "native-range" | "service-worker" | "download";

export interface MediaHandle {
  url: string;
  mode: "range" | "download";
  close(): void;
  reconnect?(): Promise<boolean>;
}

export interface OpenOptions {
  onProgress?: (done: number, total: number) => void;
  signal?: AbortSignal;
}

export interface MediaProvider {
  kind: ProviderKind;
  open(mediaId: string, source: VideoSource, options?: OpenOptions): Promise<MediaHandle>;
}

const DOWNLOAD_PIECE = 4 * 1024 * 1024;
// What the download path may hold in memory at once: the pieces and then
// the blob made of them.
export const DOWNLOAD_LIMIT_BYTES = 1024 * 1024 * 1024;
export const VIDEO_TOO_LARGE = "This video is too large to play on this device (over 1 GB).";

export function mediaToken(random: (a: Uint8Array) => Uint8Array = (a) => crypto.getRandomValues(a)): string {
  return [...random(new Uint8Array(16))].map((b) => b.toString(16).padStart(2, "0")).join("");
}

const aborted = () => new DOMException("Aborted", "AbortError");

export function downloadProvider(limit = DOWNLOAD_LIMIT_BYTES): MediaProvider {
  return {
    kind: "download",
    async open(_mediaId, source, options = {}) {
      if (source.size > limit) throw new Error(VIDEO_TOO_LARGE);
      const { onProgress, signal } = options;
      onProgress?.(0, source.size);
      const pieces: Uint8Array[] = [];
      for (let start = 0; start < source.size; start += DOWNLOAD_PIECE) {
        if (signal?.aborted) throw aborted();
        const end = Math.min(source.size, start + DOWNLOAD_PIECE);
        const piece = await source.read(start, end);
        if (piece.length !== end - start) throw new Error("media_download_length_mismatch");
        pieces.push(piece);
        onProgress?.(end, source.size);
      }
      if (signal?.aborted) throw aborted();
      const url = URL.createObjectURL(new Blob(pieces as BlobPart[], { type: source.mimeType }));
      let closed = false;
      return { url, mode: "download", close() { if (!closed) { closed = true; URL.revokeObjectURL(url); } } };
    },
  };
}

interface RangeRequestEvent { requestId: number; token: string; method: string; range: string | null }

export function nativeMediaBase(userAgent: string): string {
  return /windows/i.test(userAgent) ? "http://fgmedia.localhost" : "fgmedia://localhost";
}

export function nativeRangeProvider(shell: VoiceShell, userAgent = navigator.userAgent): MediaProvider {
  const open = new Map<string, VideoSource>();
  const reset = shell.invoke("media_range_reset").catch(() => undefined);
  let listening: Promise<unknown> | undefined;
  const answer = async (e: RangeRequestEvent) => {
    const a = await answerMediaRequest(open.get(e.token), e.method, e.range, { rangeless: "partial" });
    const body = a.body instanceof Uint8Array ? a.body : new Uint8Array(0);
    await shell.invoke("media_range_respond", body, {
      headers: { "x-fg-request-id": String(e.requestId), "x-fg-status": String(a.status), "x-fg-headers": JSON.stringify(a.headers) },
    }).catch(() => undefined);
  };
  return {
    kind: "native-range",
    async open(_mediaId, source) {
      await reset;
      listening ??= shell.listen<RangeRequestEvent>("fgmedia:request", (ev) => void answer(ev.payload));
      await listening;
      const token = mediaToken();
      open.set(token, source);
      let base = nativeMediaBase(userAgent);
      try {
        const named = await shell.invoke<{ base?: unknown } | null>("media_range_open", { token });
        if (named && typeof named.base === "string" && /^http:\/\/127\.0\.0\.1:\d+$/.test(named.base)) base = named.base;
      } catch (e) {
        open.delete(token);
        throw e;
      }
      let closed = false;
      return {
        url: base + "/" + token, mode: "range",
        close() {
          if (closed) return;
          closed = true;
          open.delete(token);
          void shell.invoke("media_range_close", { token }).catch(() => undefined);
        },
      };
    },
  };
}

export function pingMediaWorker(worker: ServiceWorker, timeoutMs = 1000): Promise<boolean> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    const done = (v: boolean) => { clearTimeout(timer); channel.port1.close(); resolve(v); };
    const timer = setTimeout(() => done(false), timeoutMs);
    channel.port1.onmessage = (e) => { if ((e.data as { type?: string })?.type === "fg-media-range:pong") done(true); };
    worker.postMessage({ type: "fg-media-range:ping" }, [channel.port2]);
  });
}

export function workerRangeProvider(container: ServiceWorkerContainer): MediaProvider {
  return {
    kind: "service-worker",
    async open(_mediaId, source) {
      const token = mediaToken();
      let closed = false;
      let port: MessagePort | undefined;
      const connect = (): boolean => {
        const worker = container.controller;
        if (!worker) return false;
        port?.close();
        const channel = new MessageChannel();
        const mine = channel.port1;
        port = mine;
        mine.onmessage = async (e) => {
          const m = e.data as { id?: unknown; start?: number; end?: number } | null;
          if (closed || port !== mine || !m || !Number.isSafeInteger(m.id)) return;
          try {
            const bytes = await source.read(Number(m.start), Number(m.end));
            if (closed || port !== mine) return;
            const copy = bytes.slice().buffer;
            mine.postMessage({ id: m.id, bytes: copy }, [copy]);
          } catch (err) {
            if (closed || port !== mine) return;
            mine.postMessage({ id: m.id, error: err instanceof Error ? err.message : "read_failed" });
          }
        };
        worker.postMessage({ type: "fg-media-range:open", token, size: source.size, mimeType: source.mimeType }, [channel.port2]);
        return true;
      };
      if (!connect()) throw new Error("media_range_worker_unavailable");
      const onChange = () => { if (!closed) connect(); };
      container.addEventListener("controllerchange", onChange);
      return {
        url: "/__fg/media/" + token, mode: "range",
        reconnect: async () => !closed && connect(),
        close() {
          if (closed) return;
          closed = true;
          container.removeEventListener("controllerchange", onChange);
          port?.close();
          container.controller?.postMessage({ type: "fg-media-range:close", token });
        },
      };
    },
  };
}

export interface ProviderChoiceDeps {
  runtime: "desktop" | "phone" | "browser";
  userAgent: string;
  shell: () => Promise<VoiceShell | null>;
  container: ServiceWorkerContainer | undefined;
}

export async function chooseMediaProvider(d: ProviderChoiceDeps): Promise<MediaProvider> {
  if (d.runtime === "desktop") {
    const shell = await d.shell().catch(() => null);
    if (shell) return nativeRangeProvider(shell, d.userAgent);
  }
  if (d.runtime !== "phone" && d.container?.controller) {
    if (await pingMediaWorker(d.container.controller).catch(() => false)) return workerRangeProvider(d.container);
  }
  return downloadProvider();
}

let choice: Promise<MediaProvider> | undefined;

export function getMediaProvider(): Promise<MediaProvider> {
  choice ??= chooseMediaProvider({
    runtime: platformInfo.runtime, userAgent: navigator.userAgent, shell: loadVoiceShell,
    container: typeof navigator !== "undefined" ? navigator.serviceWorker : undefined,
  }).catch(() => downloadProvider());
  return choice;
}
