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

const PASS_EMPTY: FrameResult = { ok: true, data: new ArrayBuffer(0) };

export class FrameCrypto {
  readonly recv: ReceiveKeys;
  readonly send = new SendKey();
  private missing: MissingKeyReports;
  private table = new Map<string, ClearPrefixEntry>();
  private nonce: Uint8Array<ArrayBuffer> = new Uint8Array(12);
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
      const h = frameHeaderLength(k.senderIndex, k.generation, counter);
      // prefix ‖ header is both the sealed frame's start and the AAD.
      const aad = new Uint8Array(n + h);
      aad.set(src.subarray(0, n));
      writeFrameHeader(aad, n, k.senderIndex, k.generation, counter);
      const sealed = await this.subtle.encrypt(
        { name: "AES-GCM", iv: frameNonce(k.salt, counter, this.nonce), additionalData: aad, tagLength: 128 },
        k.key, src.subarray(n),
      );
      const out = new Uint8Array(aad.length + sealed.byteLength);
      out.set(aad);
      out.set(new Uint8Array(sealed), aad.length);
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
    try {
      plain = await this.subtle.decrypt(
        { name: "AES-GCM", iv: frameNonce(k.salt, counter), additionalData: src.subarray(0, body), tagLength: 128 },
        k.key, src.subarray(body),
      );
    } catch (e) {
      // WebCrypto says OperationError for a tag that does not check.
      return this.drop(e instanceof DOMException && e.name === "OperationError" ? "auth" : "error");
    }
    this.recv.opened(senderIndex, generation);
    const out = new Uint8Array(n + plain.byteLength);
    out.set(src.subarray(0, n));
    out.set(new Uint8Array(plain), n);
    this.stats.decrypted++;
    return { ok: true, data: out.buffer };
  }
}
