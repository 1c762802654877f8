// SHA-256 in script: of a short text, since a version hash is computed for
// every fact that crosses the wire and a call into the crypto engine costs
// more than hashing a few dozen bytes here; and of a medium read piece by
// piece (Sha256), which the platform's digest cannot take. Payload bodies
// held whole are hashed with the platform's digest (payloads.ts).
// Signed 32-bit words: V8 keeps them as small integers, where unsigned
// words above 2^31 would become heap numbers on every read.
const K = new Int32Array([
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3,
  0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
  0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
  0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
  0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
  0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
]);
const W = new Int32Array(64);
const utf8 = new TextEncoder();
// Version texts of a few writers fit up to three blocks: one buffer,
// reused, for those (60 code units are at most 180 bytes of UTF-8).
const SHORT = new Uint8Array(192);

const HEX = Array.from({ length: 256 }, (_, i) => i.toString(16).padStart(2, "0"));
const hex8 = (x: number) => HEX[x >>> 24] + HEX[(x >>> 16) & 255] + HEX[(x >>> 8) & 255] + HEX[x & 255];

const INITIAL = Int32Array.of(0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19);
const hexOf = (h: Int32Array) => hex8(h[0]) + hex8(h[1]) + hex8(h[2]) + hex8(h[3]) + hex8(h[4]) + hex8(h[5]) + hex8(h[6]) + hex8(h[7]);

// The 64-byte blocks of data[from, to) into the state h.
function compress(state: Int32Array, data: Uint8Array, from: number, to: number): void {
  let h0 = state[0], h1 = state[1], h2 = state[2], h3 = state[3], h4 = state[4], h5 = state[5], h6 = state[6], h7 = state[7];
  for (let off = from; off < to; off += 64) {
    for (let i = 0; i < 16; i++) {
      const j = off + i * 4;
      W[i] = (data[j] << 24) | (data[j + 1] << 16) | (data[j + 2] << 8) | data[j + 3];
    }
    for (let i = 16; i < 64; i++) {
      const a = W[i - 15], b = W[i - 2];
      const s0 = ((a >>> 7) | (a << 25)) ^ ((a >>> 18) | (a << 14)) ^ (a >>> 3);
      const s1 = ((b >>> 17) | (b << 15)) ^ ((b >>> 19) | (b << 13)) ^ (b >>> 10);
      W[i] = (W[i - 16] + s0 + W[i - 7] + s1) | 0;
    }
    let a = h0, b = h1, c = h2, d = h3, e = h4, f = h5, g = h6, h = h7;
    for (let i = 0; i < 64; i++) {
      const S1 = ((e >>> 6) | (e << 26)) ^ ((e >>> 11) | (e << 21)) ^ ((e >>> 25) | (e << 7));
      const t1 = (h + S1 + ((e & f) ^ (~e & g)) + K[i] + W[i]) | 0;
      const S0 = ((a >>> 2) | (a << 30)) ^ ((a >>> 13) | (a << 19)) ^ ((a >>> 22) | (a << 10));
      const t2 = (S0 + ((a & b) ^ (a & c) ^ (b & c))) | 0;
      h = g; g = f; f = e; e = (d + t1) | 0; d = c; c = b; b = a; a = (t1 + t2) | 0;
    }
    h0 = (h0 + a) | 0; h1 = (h1 + b) | 0; h2 = (h2 + c) | 0; h3 = (h3 + d) | 0;
    h4 = (h4 + e) | 0; h5 = (h5 + f) | 0; h6 = (h6 + g) | 0; h7 = (h7 + h) | 0;
  }
  state[0] = h0; state[1] = h1; state[2] = h2; state[3] = h3; state[4] = h4; state[5] = h5; state[6] = h6; state[7] = h7;
}

export function sha256HexOfText(text: string): string {
  let data: Uint8Array;
  let length: number;
  if (text.length <= 60) {
    length = utf8.encodeInto(text, SHORT).written;
    data = SHORT;
    for (let i = length + 1, end = ((length + 9 + 63) >> 6) << 6; i < end; i++) SHORT[i] = 0;
  } else {
    const bytes = utf8.encode(text);
    length = bytes.length;
    data = new Uint8Array(((length + 9 + 63) >> 6) << 6);
    data.set(bytes);
  }
  const blocks = ((length + 9 + 63) >> 6) << 6;
  data[length] = 0x80;
  const bits = length * 8;
  const hi = Math.floor(bits / 0x100000000);
  const lo = bits >>> 0;
  data[blocks - 8] = hi >>> 24; data[blocks - 7] = (hi >>> 16) & 255; data[blocks - 6] = (hi >>> 8) & 255; data[blocks - 5] = hi & 255;
  data[blocks - 4] = lo >>> 24; data[blocks - 3] = (lo >>> 16) & 255; data[blocks - 2] = (lo >>> 8) & 255; data[blocks - 1] = lo & 255;
  const h = Int32Array.from(INITIAL);
  compress(h, data, 0, blocks);
  return hexOf(h);
}

// SHA-256 of bytes handed over piece by piece: a medium read a slice at a
// time is hashed without ever being whole in memory (the platform's digest
// wants it whole, and copies it once more).
export class Sha256 {
  private readonly h = Int32Array.from(INITIAL);
  private readonly tail = new Uint8Array(64);
  private held = 0;
  private total = 0;

  update(bytes: Uint8Array): this {
    let at = 0;
    this.total += bytes.length;
    if (this.held) {
      at = Math.min(64 - this.held, bytes.length);
      this.tail.set(bytes.subarray(0, at), this.held);
      this.held += at;
      if (this.held < 64) return this;
      compress(this.h, this.tail, 0, 64);
      this.held = 0;
    }
    const whole = at + ((bytes.length - at) & ~63);
    compress(this.h, bytes, at, whole);
    this.tail.set(bytes.subarray(whole), 0);
    this.held = bytes.length - whole;
    return this;
  }

  hex(): string {
    const pad = new Uint8Array(this.held + 9 > 64 ? 128 : 64);
    pad.set(this.tail.subarray(0, this.held));
    pad[this.held] = 0x80;
    const bits = this.total * 8;
    const hi = Math.floor(bits / 0x100000000), lo = bits >>> 0, n = pad.length;
    pad[n - 8] = hi >>> 24; pad[n - 7] = (hi >>> 16) & 255; pad[n - 6] = (hi >>> 8) & 255; pad[n - 5] = hi & 255;
    pad[n - 4] = lo >>> 24; pad[n - 3] = (lo >>> 16) & 255; pad[n - 2] = (lo >>> 8) & 255; pad[n - 1] = lo & 255;
    const h = Int32Array.from(this.h);
    compress(h, pad, 0, n);
    return hexOf(h);
  }
}
