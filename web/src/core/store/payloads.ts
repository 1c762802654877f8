// The "V2 payload codec" and "V2 chunked payload codec" areas: sealing and
// opening content payloads, and range reads of chunked ones that fetch and
// authenticate only the chunks they cover.
import { storeWasm } from "../engines/store";
import { json, loadOperations, type AreaSpec, type Operations } from "./adapter";
import type { PayloadRef } from "./records";

export const PAYLOAD_OPERATIONS = ["sealV2Payload", "openV2Payload", "v2PayloadMode", "v2DefaultChunkSize"] as const;
export const CHUNKED_OPERATIONS = [
  "sealV2PayloadChunked", "openV2PayloadRange", "openV2PayloadChunks", "v2ParseChunkedHeader", "v2ChunkedSpanForRange",
  "v2ChunkedSpanForChunks",
] as const;

export const PAYLOAD_AREA: AreaSpec<(typeof PAYLOAD_OPERATIONS)[number]> = {
  area: "V2 payload codec",
  context: "V2 payload codec unavailable",
  operations: PAYLOAD_OPERATIONS,
  withoutName: true,
};
export const CHUNKED_AREA: AreaSpec<(typeof CHUNKED_OPERATIONS)[number]> = {
  area: "V2 chunked payload codec",
  context: "V2 chunked payload codec unavailable",
  operations: CHUNKED_OPERATIONS,
  withoutName: true,
};

export const HEADER_LENGTH = 37;
export const SINGLE_OVERHEAD = 40;
export const RECORD_PAYLOAD_LIMIT = 250 * 1024 * 1024;

export interface AccountKey {
  accountId: string;
  generation: number;
  key: Uint8Array;
}

// The key must be the current account's, of the current generation.
export function requireKey(key: AccountKey | null | undefined, accountId: string, generation: number): AccountKey {
  if (!key || key.accountId !== accountId || key.generation !== generation || key.key.length !== 32)
    throw new Error("v2_payload_key_unavailable");
  return key;
}

// All sealed payloads of one record, each with its overhead, within 250 MiB.
export function checkRecordPayloads(refs: PayloadRef[]): void {
  const total = refs.reduce((n, r) => n + r.byteLength + SINGLE_OVERHEAD, 0);
  if (total > RECORD_PAYLOAD_LIMIT) throw new Error("v2_payload_too_large");
}

type Ops = Operations<(typeof PAYLOAD_OPERATIONS)[number]>;
type ChunkedOps = Operations<(typeof CHUNKED_OPERATIONS)[number]>;

export function payloadCodec(ops: Ops) {
  return {
    mode: (ref: PayloadRef) => ops.v2PayloadMode(json(ref)) as "chunked" | "single",
    defaultChunkSize: () => ops.v2DefaultChunkSize() as number,
    seal: (k: AccountKey, ref: PayloadRef, plaintext: Uint8Array) =>
      ops.sealV2Payload(k.accountId, k.generation, json(ref), plaintext, k.key) as Uint8Array,
    open: (k: AccountKey, ref: PayloadRef, sealed: Uint8Array) =>
      ops.openV2Payload(k.accountId, k.generation, json(ref), sealed, k.key) as Uint8Array,
  };
}

export interface Layout {
  chunkSize: number;
  chunkCount: number;
  plaintextLen: number;
  sealedLen: number;
  headerLen: number;
}

export function chunkedCodec(ops: ChunkedOps) {
  return {
    seal: (k: AccountKey, ref: PayloadRef, plaintext: Uint8Array, chunkSize = 0) =>
      ops.sealV2PayloadChunked(k.accountId, k.generation, json(ref), plaintext, k.key, chunkSize) as Uint8Array,
    parseHeader: (header: Uint8Array) => JSON.parse(ops.v2ParseChunkedHeader(header) as string) as Layout,
    spanForRange: (header: Uint8Array, start: number, end: number) =>
      JSON.parse(ops.v2ChunkedSpanForRange(header, start, end) as string) as { firstChunk: number; chunkCount: number },
    spanForChunks: (header: Uint8Array, first: number, count: number) =>
      JSON.parse(ops.v2ChunkedSpanForChunks(header, first, count) as string) as { sealedStart: number; sealedEnd: number },
    openChunks: (k: AccountKey, ref: PayloadRef, header: Uint8Array, first: number, count: number, sealed: Uint8Array) =>
      ops.openV2PayloadChunks(k.accountId, k.generation, json(ref), header, first, count, sealed, k.key) as Uint8Array,
    openRange: (k: AccountKey, ref: PayloadRef, header: Uint8Array, start: number, end: number, chunks: Uint8Array) =>
      ops.openV2PayloadRange(k.accountId, k.generation, json(ref), header, start, end, chunks, k.key) as Uint8Array,
  };
}
export type ChunkedCodec = ReturnType<typeof chunkedCodec>;

export const loadPayloadCodec = async (handle = storeWasm()) => payloadCodec(await loadOperations(handle, PAYLOAD_AREA));
export const loadChunkedCodec = async (handle = storeWasm()) => chunkedCodec(await loadOperations(handle, CHUNKED_AREA));

// Where a range read gets its bytes: a byte range of the remote object and
// its total size, and a cache of authenticated chunks.
export interface RangeSource {
  size(): Promise<number>;
  fetch(start: number, end: number): Promise<Uint8Array>;
  cached(chunk: number): Uint8Array | undefined;
  keep(chunk: number, sealed: Uint8Array): void;
}

// Reads [start, end) of a payload. A remote object of the plaintext length
// plus 40 bytes is single-piece whatever the reference says, and is opened
// whole.
export async function readRange(
  codec: { chunked: ChunkedCodec; single: ReturnType<typeof payloadCodec> },
  key: AccountKey,
  ref: PayloadRef,
  start: number,
  end: number,
  source: RangeSource,
): Promise<Uint8Array> {
  if (!(0 <= start && start < end && end <= ref.byteLength)) throw new Error("v2_payload_range_out_of_bounds");
  const size = await source.size();
  if (size === ref.byteLength + SINGLE_OVERHEAD) {
    const whole = codec.single.open(key, ref, await source.fetch(0, size));
    return whole.slice(start, end);
  }
  const header = await source.fetch(0, HEADER_LENGTH);
  if (header.length !== HEADER_LENGTH) throw new Error("v2_payload_invalid_header");
  const layout = codec.chunked.parseHeader(header);
  if (layout.sealedLen !== size) throw new Error("v2_payload_header_mismatch");
  const span = codec.chunked.spanForRange(header, start, end);
  // Runs of consecutive missing chunks are fetched in one request each and
  // authenticated before they are kept.
  for (let c = span.firstChunk; c < span.firstChunk + span.chunkCount; ) {
    if (source.cached(c)) {
      c++;
      continue;
    }
    let run = 1;
    while (c + run < span.firstChunk + span.chunkCount && !source.cached(c + run)) run++;
    const bytes = codec.chunked.spanForChunks(header, c, run);
    const sealed = await source.fetch(bytes.sealedStart, bytes.sealedEnd);
    codec.chunked.openChunks(key, ref, header, c, run, sealed);
    const stride = layout.chunkSize + 16;
    for (let i = 0; i < run; i++) source.keep(c + i, sealed.slice(i * stride, Math.min((i + 1) * stride, sealed.length)));
    c += run;
  }
  const parts: Uint8Array[] = [];
  for (let c = span.firstChunk; c < span.firstChunk + span.chunkCount; c++) parts.push(source.cached(c)!);
  const joined = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    joined.set(p, at);
    at += p.length;
  }
  const out = codec.chunked.openRange(key, ref, header, start, end, joined);
  if (out.length !== end - start) throw new Error("v2_payload_length_mismatch");
  return out;
}

// A payload kept in pieces: bytes rather than a text, each piece a row of
// its own holding that piece's base64, so neither a writer nor a reader
// ever holds the whole as one text (a 60 MB track would be 80 MB of it).
// Its main row holds the manifest. The pieces follow the chunked seal's
// layout (chunk size = ceil(n / count)), so each piece is one sealed chunk
// on the service and a download is opened a run of chunks at a time.
export const PIECES_MEDIA_TYPE = "application/vnd.ferngrove.pieces";
export const PIECE_TARGET = 1 << 20;

export interface PiecesManifest {
  pieceSize: number;
  pieceCount: number;
}

export const isPieced = (ref: PayloadRef): boolean => ref.mediaType === PIECES_MEDIA_TYPE;
export const pieceId = (payloadId: string, index: number): string => `${payloadId}/${index}`;

export function pieceLayout(byteLength: number, target = PIECE_TARGET): PiecesManifest {
  if (byteLength === 0) return { pieceSize: 0, pieceCount: 1 };
  const pieceCount = Math.ceil(byteLength / target);
  return { pieceSize: Math.ceil(byteLength / pieceCount), pieceCount };
}

export function parseManifest(ref: PayloadRef, content: string): PiecesManifest {
  let m: unknown;
  try {
    m = JSON.parse(content);
  } catch {
    throw new Error("v2_payload_header_invalid");
  }
  const { pieceSize, pieceCount } = (m ?? {}) as Partial<PiecesManifest>;
  const whole = (v: unknown): v is number => typeof v === "number" && Number.isSafeInteger(v) && v >= 0;
  // The same rule the chunked header holds: every piece full but the last,
  // which is never empty.
  if (!whole(pieceSize) || !whole(pieceCount) || pieceCount < 1
    || (ref.byteLength === 0 ? pieceCount !== 1 : pieceSize === 0 || (pieceCount - 1) * pieceSize >= ref.byteLength || pieceCount * pieceSize < ref.byteLength))
    throw new Error("v2_payload_header_invalid");
  return { pieceSize, pieceCount };
}

export interface PayloadCodecs {
  single: ReturnType<typeof payloadCodec>;
  chunked: ChunkedCodec;
}

export const loadPayloadCodecs = async (handle = storeWasm()): Promise<PayloadCodecs> => ({
  single: await loadPayloadCodec(handle), chunked: await loadChunkedCodec(handle),
});

// The sealed form of a pieced payload: single-piece up to the chunked
// mode's threshold, chunked (one chunk per piece) above it.
export async function sealPieces(
  codecs: PayloadCodecs, key: AccountKey, ref: PayloadRef, manifest: PiecesManifest, piece: (index: number) => Promise<Uint8Array>,
): Promise<Uint8Array> {
  const plain = new Uint8Array(ref.byteLength);
  for (let k = 0, at = 0; k < manifest.pieceCount; k++) {
    const bytes = await piece(k);
    const want = Math.min(manifest.pieceSize, ref.byteLength - at);
    if (bytes.length !== want) throw new Error("v2_payload_length_mismatch");
    plain.set(bytes, at);
    at += bytes.length;
  }
  return codecs.single.mode(ref) === "chunked" ? codecs.chunked.seal(key, ref, plain, manifest.pieceSize) : codecs.single.seal(key, ref, plain);
}

// Opens a downloaded pieced payload a few chunks at a time, handing each
// authenticated piece on; answers the manifest of the pieces written.
const OPEN_RUN = 8;
export async function openPieces(
  codecs: PayloadCodecs, key: AccountKey, ref: PayloadRef, sealed: Uint8Array, write: (index: number, bytes: Uint8Array) => Promise<void>,
): Promise<PiecesManifest> {
  if (sealed.length === ref.byteLength + SINGLE_OVERHEAD) {
    const plain = codecs.single.open(key, ref, sealed);
    const layout = pieceLayout(plain.length);
    for (let k = 0; k < layout.pieceCount; k++) await write(k, plain.subarray(k * layout.pieceSize, Math.min(plain.length, (k + 1) * layout.pieceSize)));
    return layout;
  }
  if (sealed.length < HEADER_LENGTH) throw new Error("v2_payload_truncated");
  const header = sealed.slice(0, HEADER_LENGTH);
  const layout = codecs.chunked.parseHeader(header);
  if (layout.sealedLen !== sealed.length || layout.plaintextLen !== ref.byteLength) throw new Error("v2_payload_header_mismatch");
  for (let c = 0; c < layout.chunkCount; c += OPEN_RUN) {
    const run = Math.min(OPEN_RUN, layout.chunkCount - c);
    const span = codecs.chunked.spanForChunks(header, c, run);
    const plain = codecs.chunked.openChunks(key, ref, header, c, run, sealed.subarray(span.sealedStart, span.sealedEnd));
    for (let i = 0; i < run; i++) await write(c + i, plain.subarray(i * layout.chunkSize, Math.min(plain.length, (i + 1) * layout.chunkSize)));
  }
  return { pieceSize: layout.chunkSize, pieceCount: layout.chunkCount };
}

// Where a pieced payload's sealed bytes come from when it is fetched: a
// byte range of the remote object (with the object's size), or the whole
// object.
export interface SealedSource {
  range(start: number, end: number): Promise<{ bytes: Uint8Array; objectBytes: number }>;
  whole(): Promise<Uint8Array>;
}

// Opens a remote pieced payload a run of chunks at a time, each run fetched
// as one range and authenticated before its pieces are handed on, so only a
// run is held at once. A single-piece object (the plaintext length plus 40
// bytes, told by the header's answer) is fetched and opened whole.
export async function openPiecesRanged(
  codecs: PayloadCodecs, key: AccountKey, ref: PayloadRef, source: SealedSource, write: (index: number, bytes: Uint8Array) => Promise<void>,
): Promise<PiecesManifest> {
  if (ref.byteLength + SINGLE_OVERHEAD <= HEADER_LENGTH) return openPieces(codecs, key, ref, await source.whole(), write);
  const first = await source.range(0, HEADER_LENGTH);
  if (first.objectBytes === ref.byteLength + SINGLE_OVERHEAD) return openPieces(codecs, key, ref, await source.whole(), write);
  const header = first.bytes;
  if (header.length !== HEADER_LENGTH) throw new Error("v2_payload_invalid_header");
  const layout = codecs.chunked.parseHeader(header);
  if (layout.sealedLen !== first.objectBytes || layout.plaintextLen !== ref.byteLength) throw new Error("v2_payload_header_mismatch");
  for (let c = 0; c < layout.chunkCount; c += OPEN_RUN) {
    const run = Math.min(OPEN_RUN, layout.chunkCount - c);
    const span = codecs.chunked.spanForChunks(header, c, run);
    const got = await source.range(span.sealedStart, span.sealedEnd);
    if (got.objectBytes !== first.objectBytes) throw new Error("v2_payload_header_mismatch");
    if (got.bytes.length !== span.sealedEnd - span.sealedStart) throw new Error("v2_payload_length_mismatch");
    const plain = codecs.chunked.openChunks(key, ref, header, c, run, got.bytes);
    for (let i = 0; i < run; i++) await write(c + i, plain.subarray(i * layout.chunkSize, Math.min(plain.length, (i + 1) * layout.chunkSize)));
  }
  return { pieceSize: layout.chunkSize, pieceCount: layout.chunkCount };
}
