// Hand-built image headers for the cases every runtime runs: files whose
// headers claim more pixels than the engine takes (decompression bombs,
// refused before any pixel memory is asked for) and the first bytes of
// each type the sniffer knows.
const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
export const crc32 = (bytes) => {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
export const be32 = (n) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const le16 = (n) => [n & 255, (n >>> 8) & 255];
const le24 = (n) => [n & 255, (n >>> 8) & 255, (n >>> 16) & 255];
const le32 = (n) => [n & 255, (n >>> 8) & 255, (n >>> 16) & 255, (n >>> 24) & 255];
const ascii = (s) => Array.from(s, (c) => c.charCodeAt(0));

export function pngChunk(type, data) {
  const body = [...ascii(type), ...data];
  return [...be32(data.length), ...body, ...be32(crc32(body))];
}

// A PNG whose header says w × h, 8-bit RGBA, with one tiny IDAT (zlib of
// nothing) and IEND: a reader that trusts the header allocates w × h × 4.
export function pngOf(w, h) {
  return new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a,
    ...pngChunk("IHDR", [...be32(w), ...be32(h), 8, 6, 0, 0, 0]),
    ...pngChunk("IDAT", [0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01]),
    ...pngChunk("IEND", [])]);
}

// A baseline JPEG header up to its frame (SOF0) with w × h, three components.
export function jpegOf(w, h) {
  return new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0, 16, ...ascii("JFIF"), 0, 1, 1, 0, 0, 1, 0, 1, 0, 0,
    0xff, 0xc0, 0, 17, 8, (h >> 8) & 255, h & 255, (w >> 8) & 255, w & 255, 3, 1, 0x22, 0, 2, 0x11, 0, 3, 0x11, 0,
    0xff, 0xd9]);
}

// A GIF whose logical screen is w × h, with one 1 × 1 frame.
export function gifOf(w, h) {
  return new Uint8Array([...ascii("GIF89a"), ...le16(w), ...le16(h), 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
    0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, 0x3b]);
}

// A WebP (extended form) whose canvas is w × h.
export function webpOf(w, h) {
  const vp8x = [...ascii("VP8X"), ...le32(10), 0, 0, 0, 0, ...le24(w - 1), ...le24(h - 1)];
  return new Uint8Array([...ascii("RIFF"), ...le32(4 + vp8x.length), ...ascii("WEBP"), ...vp8x]);
}

// [name, bytes, MIME type or null]
export const SNIFF_CASES = [
  ["JPEG", jpegOf(1, 1), "image/jpeg"],
  ["PNG", pngOf(1, 1), "image/png"],
  ["GIF", gifOf(1, 1), "image/gif"],
  ["WebP", webpOf(1, 1), "image/webp"],
  ["BMP", new Uint8Array([...ascii("BM"), ...new Array(30).fill(0)]), "image/bmp"],
  ["TIFF", new Uint8Array([...ascii("II"), 42, 0, 8, 0, 0, 0]), "image/tiff"],
  ["AVIF", new Uint8Array([0, 0, 0, 0x1c, ...ascii("ftypavif"), 0, 0, 0, 0]), "image/avif"],
  ["SVG", new Uint8Array(ascii('<?xml version="1.0"?>\n<!-- drawn -->\n<svg xmlns="http://www.w3.org/2000/svg"></svg>')), "image/svg+xml"],
  ["text", new Uint8Array(ascii("hello, world")), null],
  ["empty", new Uint8Array(0), null],
  ["RIFF that is not WebP", new Uint8Array([...ascii("RIFF"), 0, 0, 0, 0, ...ascii("WAVE")]), null],
];
