// HTTP range answers for a video the page holds: the same rules for the
// shell's media scheme and for the service worker's relay.
export const MAX_ANSWER_BYTES = 2 * 1024 * 1024;

export interface VideoSource {
  mediaId: string;
  size: number;
  mimeType: string;
  read(start: number, end: number): Promise<Uint8Array>;
  prefetch(offset: number): void;
  prefetchTail(): void;
  release(): void;
}

export type ByteRange = { kind: "full" } | { kind: "unsatisfiable" } | { kind: "range"; start: number; end: number };

export interface MediaAnswer {
  status: number;
  headers: Record<string, string>;
  body: Uint8Array | ReadableStream<Uint8Array> | null;
}

const safe = (digits: string) => digits !== "" && Number.isSafeInteger(Number(digits));

export function parseByteRange(header: string | null | undefined, size: number): ByteRange {
  if (!header) return { kind: "full" };
  if (!/^\s*bytes\s*=\s*./i.test(header)) return { kind: "full" };
  const spec = header.slice(header.indexOf("=") + 1).split(",")[0].trim();
  const m = /^(\d*)\s*-\s*(\d*)$/.exec(spec);
  if (!m || (m[1] === "" && m[2] === "")) return { kind: "unsatisfiable" };
  const [, s, e] = m;
  if (s === "") {
    const n = Number(e);
    if (!safe(e) || n === 0 || size === 0) return { kind: "unsatisfiable" };
    return { kind: "range", start: Math.max(0, size - n), end: size };
  }
  const start = Number(s);
  if (!safe(s) || start >= size) return { kind: "unsatisfiable" };
  if (e === "") return { kind: "range", start, end: size };
  const last = Number(e);
  if (!safe(e) || last < start) return { kind: "unsatisfiable" };
  return { kind: "range", start, end: Math.min(size, last + 1) };
}

const plain = (status: number, headers: Record<string, string> = { "cache-control": "no-store" }): MediaAnswer => ({ status, headers, body: null });

export function baseHeaders(source: VideoSource): Record<string, string> {
  return { "accept-ranges": "bytes", "content-type": source.mimeType, "cache-control": "no-store" };
}

// Reads the whole file in pieces of `step`, one at a time as it is pulled.
function pieceStream(source: VideoSource, step: number): ReadableStream<Uint8Array> {
  let at = 0;
  return new ReadableStream<Uint8Array>({
    async pull(controller) {
      if (at >= source.size) { controller.close(); return; }
      const end = Math.min(source.size, at + step);
      const bytes = await source.read(at, end);
      if (bytes.length !== end - at) throw new Error("media_short_read");
      at = end;
      controller.enqueue(bytes);
    },
  }, { highWaterMark: 0 });
}

export async function answerMediaRequest(
  source: VideoSource | null | undefined, method: string, range: string | null | undefined,
  options: { maxBytes?: number; rangeless?: "partial" | "stream" } = {},
): Promise<MediaAnswer> {
  const maxBytes = options.maxBytes ?? MAX_ANSWER_BYTES;
  if (!source) return plain(404);
  const verb = method.toUpperCase();
  if (verb !== "GET" && verb !== "HEAD") return plain(405, { allow: "GET, HEAD" });
  const r = parseByteRange(range, source.size);
  if (r.kind === "unsatisfiable") return { status: 416, headers: { ...baseHeaders(source), "content-range": `bytes */${source.size}` }, body: null };
  if (r.kind === "full" && source.size > maxBytes && options.rangeless === "stream") {
    const headers = { ...baseHeaders(source), "content-length": String(source.size) };
    return { status: 200, headers, body: verb === "GET" ? pieceStream(source, maxBytes) : null };
  }
  const partial = r.kind === "range" || source.size > maxBytes;
  const start = r.kind === "range" ? r.start : 0;
  const end = Math.min(r.kind === "range" ? r.end : source.size, start + maxBytes);
  const headers: Record<string, string> = { ...baseHeaders(source), "content-length": String(Math.max(0, end - start)) };
  if (partial) headers["content-range"] = `bytes ${start}-${end - 1}/${source.size}`;
  const status = partial ? 206 : 200;
  if (verb === "HEAD") return { status, headers, body: null };
  try {
    const bytes = end > start ? await source.read(start, end) : new Uint8Array(0);
    if (bytes.length !== Math.max(0, end - start)) throw new Error("media_short_read");
    return { status, headers, body: bytes };
  } catch {
    return plain(500);
  }
}
