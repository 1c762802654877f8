// Sealing and opening one encoded media frame under the room keys: the part
// of the transform worker that knows no WebRTC, so it runs the same in a
// worker, in a test and in the benchmark.
//
// A sealed frame is: clear prefix ‖ header ‖ AES-GCM(ciphertext ‖ 16-byte
// tag), the prefix being the codec's leading bytes the network must read,
// the associated data prefix ‖ header.
import { decodeFrameHeader, frameHeaderLength, frameNonce, writeFrameHeader } from "./frameHeader";
import { MissingKeyReports, ReceiveKeys, SendKey, type Clock, type RoomKey } from "./keyTable";

export interface ClearPrefixEntry {
  codec: string;
  keyFrameBytes: number;
  deltaFrameBytes: number;
}

export const DROP_REASONS = ["no_key", "codec", "malformed", "missing_key", "auth", "error"] as const;
export type DropReason = (typeof DROP_REASONS)[number];

export interface FrameStats {
  encrypted: number;
  decrypted: number;
  dropped: Record<DropReason, number>;
}

export const TAG_BYTES = 16;
// A header is at most a first byte, 8 key-id bytes and 7 counter bytes.
const MAX_HEADER_BYTES = 16;
// Clear prefixes up to this long (every codec's of the table) have their
// AAD written into one scratch buffer.
const CLEAR_LIMIT = 32;

// The codec a media MIME type names: its subtype, lower-cased, without
// parameters. Chromium reports "video/VP8", the table says "vp8".
export function codecOfMimeType(mimeType: string | undefined): string | undefined {
  if (!mimeType) return undefined;
  const slash = mimeType.indexOf("/");
  if (slash < 0) return undefined;
  const sub = mimeType.slice(slash + 1).split(";")[0].trim().toLowerCase();
  return sub || undefined;
}

export type FrameResult = { ok: true; data: ArrayBuffer } | { ok: false; reason: DropReason };

export interface FrameInput {
  data: ArrayBuffer;
  // "key" for a key frame; audio frames have no type and use the key-frame
  // count (the table gives both alike for audio).
  keyFrame: boolean;
  codec: string | undefined;
}

export interface MissingKeyNotice {
  senderIndex: number;
  generation: number;
}

// Copies `bytes` to out[at..], leaving out[0..at) for the caller. Chromium
// copies between typed arrays into any place but a buffer's start byte by
// byte (20 KB: about 7 µs against 0.4 µs), while a move inside one buffer
// is a memmove at any offset: so the bytes go to the start, then move.
function placeAfter(out: Uint8Array, bytes: Uint8Array, at: number): void {
  out.set(bytes);
  out.copyWithin(at, 0, bytes.length);
}

// A clear prefix is a few bytes: a loop, where a `set` would first make a
// view of them.
function copyPrefix(out: Uint8Array, src: Uint8Array, n: number): void {
  for (let i = 0; i < n; i++) out[i] = src[i];
}

const PASS_EMPTY: FrameResult = { ok: true, data: new ArrayBuffer(0) };

export class FrameCrypto {
  readonly recv: ReceiveKeys;
  readonly send = new SendKey();
  private missing: MissingKeyReports;
  private table = new Map<string, ClearPrefixEntry>();
  private nonce: Uint8Array<ArrayBuffer> = new Uint8Array(12);
  private aad = new Uint8Array(CLEAR_LIMIT + MAX_HEADER_BYTES);
  readonly stats: FrameStats = { encrypted: 0, decrypted: 0, dropped: { no_key: 0, codec: 0, malformed: 0, missing_key: 0, auth: 0, error: 0 } };

  constructor(
    private subtle: SubtleCrypto,
    now: Clock,
    private onMissingKey: (notice: MissingKeyNotice) => void = () => {},
  ) {
    this.recv = new ReceiveKeys(now);
    this.missing = new MissingKeyReports(now);
  }

  init(table: readonly ClearPrefixEntry[]): void {
    this.table = new Map(table.map((e) => [e.codec.toLowerCase(), e]));
  }

  setSendKey(key: RoomKey): void {
    this.send.set(key);
  }

  setRecvKey(key: RoomKey): void {
    this.recv.set(key);
  }

  dropSender(senderIndex: number): void {
    this.recv.dropSender(senderIndex);
  }

  // Forgets every key, never the counters: see SendKey.
  reset(): void {
    this.send.clear();
    this.recv.clear();
  }

  private clearBytes(codec: string | undefined, keyFrame: boolean, length: number): number | undefined {
    const e = codec === undefined ? undefined : this.table.get(codec);
    if (!e) return undefined;
    return Math.min(keyFrame ? e.keyFrameBytes : e.deltaFrameBytes, length);
  }

  private drop(reason: DropReason): FrameResult {
    this.stats.dropped[reason]++;
    return { ok: false, reason };
  }

  // The cipher runs off this thread (WebCrypto posts the work and answers
  // with a buffer of its own), so the sealed frame's buffer is made while
  // it runs: only the copy of its answer into place waits for it. The AAD
  // is written first into a scratch buffer, which WebCrypto copies when
  // called. One worker seals every sender's frames, so another frame may
  // have used the scratch by the time the answer comes: the sealed frame's
  // own prefix and header are written from the frame and the counter.
  async seal(frame: FrameInput): Promise<FrameResult> {
    if (frame.data.byteLength === 0) return PASS_EMPTY;
    const k = this.send.key;
    if (!k) return this.drop("no_key");
    const e = frame.codec === undefined ? undefined : this.table.get(frame.codec);
    if (!e) return this.drop("codec");
    const n = frame.keyFrame ? e.keyFrameBytes : e.deltaFrameBytes;
    // A frame shorter than its clear prefix would be sealed with a shorter
    // prefix than any receiver reads off the longer sealed frame, so it could
    // never open: no frame of a real encoder is that short.
    if (frame.data.byteLength < n) return this.drop("malformed");
    try {
      const counter = this.send.take();
      const src = new Uint8Array(frame.data);
      const aad = n <= CLEAR_LIMIT ? this.aad : new Uint8Array(n + MAX_HEADER_BYTES);
      copyPrefix(aad, src, n);
      const at = n + writeFrameHeader(aad, n, k.senderIndex, k.generation, counter);
      const sealing = this.subtle.encrypt(
        { name: "AES-GCM", iv: frameNonce(k.salt, counter, this.nonce), additionalData: aad.subarray(0, at), tagLength: 128 },
        k.key, src.subarray(n),
      );
      const out = new Uint8Array(at + src.length - n + TAG_BYTES);
      placeAfter(out, new Uint8Array(await sealing), at);
      copyPrefix(out, src, n);
      writeFrameHeader(out, n, k.senderIndex, k.generation, counter);
      this.stats.encrypted++;
      return { ok: true, data: out.buffer };
    } catch {
      return this.drop("error");
    }
  }

  async open(frame: FrameInput): Promise<FrameResult> {
    if (frame.data.byteLength === 0) return PASS_EMPTY;
    const src = new Uint8Array(frame.data);
    const n = this.clearBytes(frame.codec, frame.keyFrame, src.length);
    if (n === undefined) return this.drop("codec");
    let header;
    try {
      header = decodeFrameHeader(src, n);
    } catch {
      return this.drop("malformed");
    }
    const body = n + header.headerLength;
    if (src.length - body < TAG_BYTES) return this.drop("malformed");
    const { senderIndex, generation, counter } = header;
    const k = this.recv.get(senderIndex, generation);
    if (!k) {
      if (this.missing.shouldReport(senderIndex, generation)) this.onMissingKey({ senderIndex, generation });
      return this.drop("missing_key");
    }
    let plain: ArrayBuffer;
    let out: Uint8Array<ArrayBuffer> | null = null;
    try {
      const opening = this.subtle.decrypt(
        { name: "AES-GCM", iv: frameNonce(k.salt, counter, this.nonce), additionalData: src.subarray(0, body), tagLength: 128 },
        k.key, src.subarray(body),
      );
      // No clear prefix (VP9): the plaintext is the frame as it is;
      // otherwise its buffer is made while the cipher runs.
      if (n > 0) out = new Uint8Array(src.length - body - TAG_BYTES + n);
      plain = await opening;
    } catch (e) {
      // WebCrypto says OperationError for a tag that does not check.
      return this.drop(e instanceof DOMException && e.name === "OperationError" ? "auth" : "error");
    }
    this.recv.opened(senderIndex, generation);
    this.stats.decrypted++;
    if (out === null) return { ok: true, data: plain };
    placeAfter(out, new Uint8Array(plain), n);
    copyPrefix(out, src, n);
    return { ok: true, data: out.buffer };
  }
}
