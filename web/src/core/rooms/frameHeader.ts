// The header a sealed room frame carries between its clear prefix and its
// ciphertext: which sender's key of which generation sealed it, and the
// frame's counter (the nonce's input).
//
// First byte: bit 7 says the key id is extended; bits 6-4 hold the key id
// (0-7) or, extended, its byte count - 1; bit 3 and bits 2-0 the same for
// the counter. Extended fields follow, key id first, big-endian in as few
// bytes as they need, and only for values of 8 or more.
//
// The key id is senderIndex × 2^32 + generation, a 64-bit value that a
// JavaScript number cannot hold once the sender index passes 2^21 (and real
// indexes are random 32-bit values), so it is handled here as its two 32-bit
// halves, never as one number.

export const MAX_COUNTER = Number.MAX_SAFE_INTEGER; // 2^53 - 1

export class FrameHeaderError extends Error {
  readonly code = "room_malformed_header";
  constructor(why: string) {
    super("room_malformed_header: " + why);
    this.name = "FrameHeaderError";
  }
}

export interface FrameHeader {
  senderIndex: number;
  generation: number;
  counter: number;
  // Bytes the header took; the ciphertext follows.
  headerLength: number;
}

const TWO_32 = 0x1_0000_0000;

function isUint32(n: number): boolean {
  return Number.isInteger(n) && n >= 0 && n < TWO_32;
}

// Bytes a value of (hi × 2^32 + lo) needs, 0 for zero.
function byteLength(hi: number, lo: number): number {
  const top = hi !== 0 ? hi : lo;
  const base = hi !== 0 ? 4 : 0;
  if (top === 0) return 0;
  return base + (top >= 0x100_0000 ? 4 : top >= 0x1_0000 ? 3 : top >= 0x100 ? 2 : 1);
}

// Writes (hi × 2^32 + lo) big-endian into out[at .. at + n).
function writeBE(out: Uint8Array, at: number, n: number, hi: number, lo: number): void {
  for (let i = n - 1, k = 0; i >= 0; i--, k++) {
    out[at + i] = k < 4 ? (lo >>> (8 * k)) & 0xff : (hi >>> (8 * (k - 4))) & 0xff;
  }
}

// The encoded length of a header, so a caller can place it without a copy.
export function frameHeaderLength(senderIndex: number, generation: number, counter: number): number {
  let n = 1;
  if (senderIndex !== 0 || generation >= 8) n += byteLength(senderIndex, generation);
  if (counter >= 8) n += byteLength(Math.floor(counter / TWO_32), counter >>> 0);
  return n;
}

// Writes the header at out[at] and answers its length. Throws a RangeError
// for values outside their ranges: that is the caller's fault, not a frame's.
export function writeFrameHeader(out: Uint8Array, at: number, senderIndex: number, generation: number, counter: number): number {
  if (!isUint32(senderIndex)) throw new RangeError("sender index must be a whole number from 0 to 2^32 - 1");
  if (!isUint32(generation)) throw new RangeError("generation must be a whole number from 0 to 2^32 - 1");
  if (!Number.isInteger(counter) || counter < 0 || counter > MAX_COUNTER) throw new RangeError("counter must be a whole number from 0 to 2^53 - 1");
  let first = 0;
  let p = at + 1;
  if (senderIndex === 0 && generation < 8) {
    first |= generation << 4;
  } else {
    const n = byteLength(senderIndex, generation);
    first |= 0x80 | ((n - 1) << 4);
    writeBE(out, p, n, senderIndex, generation);
    p += n;
  }
  if (counter < 8) {
    first |= counter;
  } else {
    const hi = Math.floor(counter / TWO_32);
    const lo = counter >>> 0;
    const n = byteLength(hi, lo);
    first |= 0x08 | (n - 1);
    writeBE(out, p, n, hi, lo);
    p += n;
  }
  out[at] = first;
  return p - at;
}

export function encodeFrameHeader(senderIndex: number, generation: number, counter: number): Uint8Array {
  const out = new Uint8Array(frameHeaderLength(senderIndex, generation, counter));
  writeFrameHeader(out, 0, senderIndex, generation, counter);
  return out;
}

// Reads n big-endian bytes at `at` as two 32-bit halves.
function readBE(bytes: Uint8Array, at: number, n: number): [hi: number, lo: number] {
  let hi = 0;
  let lo = 0;
  for (let i = 0; i < n; i++) {
    hi = ((hi << 8) | (lo >>> 24)) >>> 0;
    lo = ((lo << 8) | bytes[at + i]) >>> 0;
  }
  return [hi, lo];
}

// Reads the header at bytes[at]; the ciphertext may follow it.
export function decodeFrameHeader(bytes: Uint8Array, at = 0): FrameHeader {
  if (at >= bytes.length) throw new FrameHeaderError("empty header");
  const first = bytes[at];
  let p = at + 1;
  let senderIndex = 0;
  let generation: number;
  if (first & 0x80) {
    const n = ((first >> 4) & 0x07) + 1;
    if (p + n > bytes.length) throw new FrameHeaderError("truncated key id");
    if (bytes[p] === 0) throw new FrameHeaderError("non-minimal key id");
    [senderIndex, generation] = readBE(bytes, p, n);
    if (senderIndex === 0 && generation < 8) throw new FrameHeaderError("non-minimal key id");
    p += n;
  } else {
    generation = (first >> 4) & 0x07;
  }
  let counter: number;
  if (first & 0x08) {
    const n = (first & 0x07) + 1;
    if (p + n > bytes.length) throw new FrameHeaderError("truncated counter");
    if (bytes[p] === 0) throw new FrameHeaderError("non-minimal counter");
    const [hi, lo] = readBE(bytes, p, n);
    if (hi > 0x1f_ffff) throw new FrameHeaderError("counter above 2^53 - 1");
    counter = hi * TWO_32 + lo;
    if (counter < 8) throw new FrameHeaderError("non-minimal counter");
    p += n;
  } else {
    counter = first & 0x07;
  }
  return { senderIndex, generation, counter, headerLength: p - at };
}

// The 64-bit key id, for display and logs only; the codec never needs it.
export function frameKeyId(senderIndex: number, generation: number): bigint {
  return (BigInt(senderIndex) << 32n) | BigInt(generation);
}

// The frame's 12-byte nonce: the key's salt with its last 8 bytes XORed with
// the counter as a big-endian 64-bit value.
export function frameNonce(salt: Uint8Array, counter: number, out: Uint8Array<ArrayBuffer> = new Uint8Array(12)): Uint8Array<ArrayBuffer> {
  if (salt.length !== 12) throw new RangeError("salt must be 12 bytes");
  const hi = Math.floor(counter / TWO_32);
  const lo = counter >>> 0;
  for (let i = 0; i < 4; i++) out[i] = salt[i];
  for (let i = 0; i < 4; i++) out[4 + i] = salt[4 + i] ^ ((hi >>> (24 - 8 * i)) & 0xff);
  for (let i = 0; i < 4; i++) out[8 + i] = salt[8 + i] ^ ((lo >>> (24 - 8 * i)) & 0xff);
  return out;
}
