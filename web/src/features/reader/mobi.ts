// MOBI books (a PalmDB of records): the header, the EXTH author, PalmDOC
// decompression, and the text split into chapters. Every offset the file
// gives is checked before it is read, and records are joined before the
// text is decoded, so a UTF-8 character that spans two records stays whole.
import type { Book } from "./book";

// Windows-1252's 0x80-0x9F, which some platforms' "windows-1252" decoder
// reads as Latin-1 controls (Node's, for one); 0 where the code page has none.
const CP1252_HIGH = [
  0x20ac, 0, 0x201a, 0x192, 0x201e, 0x2026, 0x2020, 0x2021, 0x2c6, 0x2030, 0x160, 0x2039, 0x152, 0, 0x17d, 0,
  0, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x2dc, 0x2122, 0x161, 0x203a, 0x153, 0, 0x17e, 0x178,
];

function decodeWindows1252(b: Uint8Array): string {
  let out = "";
  for (let i = 0; i < b.length; i += 8192) {
    const chunk = Array.from(b.subarray(i, i + 8192), (c) => (c >= 0x80 && c < 0xa0 ? CP1252_HIGH[c - 0x80] || c : c));
    out += String.fromCharCode(...chunk);
  }
  return out;
}

const textDecoder = (utf8: boolean) =>
  utf8 ? new TextDecoder("utf-8") : { decode: (b: Uint8Array) => decodeWindows1252(b) };

// Text records of this kind carry up to 4 KiB each; a decompressed record
// beyond this is a broken file.
const MAX_RECORD_TEXT = 64 * 1024;

export function palmDocDecompress(src: Uint8Array): Uint8Array {
  const out = new Uint8Array(Math.min(src.length * 8 + 16, MAX_RECORD_TEXT));
  let o = 0;
  const put = (b: number) => {
    if (o >= out.length) throw new Error("Invalid MOBI: a text record expands past its size");
    out[o++] = b;
  };
  for (let i = 0; i < src.length; ) {
    const c = src[i++];
    if (c === 0 || (c >= 0x09 && c <= 0x7f)) {
      put(c);
    } else if (c <= 0x08) {
      for (let k = 0; k < c && i < src.length; k++) put(src[i++]);
    } else if (c <= 0xbf) {
      if (i >= src.length) break;
      const pair = (c << 8) | src[i++];
      const distance = (pair >> 3) & 0x7ff;
      const length = (pair & 7) + 3;
      for (let k = 0; k < length; k++) {
        const from = o - distance;
        // A reference before the start reads as zero bytes.
        put(from >= 0 && distance > 0 ? out[from] : 0);
      }
    } else {
      put(0x20);
      put(c ^ 0x80);
    }
  }
  return out.subarray(0, o);
}

// The trailing entries each text record may end with (their kinds are the
// bits of the header's extra-data flags): sizes are written backwards at
// the record's end; bit 0 marks multibyte overlap bytes, stripped last.
export function stripTrailingEntries(record: Uint8Array, flags: number): Uint8Array {
  let end = record.length;
  for (let bit = 15; bit >= 1; bit--) {
    if (!(flags & (1 << bit))) continue;
    let size = 0;
    let shift = 0;
    for (let p = end - 1; p >= 0; p--) {
      const v = record[p];
      size |= (v & 0x7f) << shift;
      shift += 7;
      if (v & 0x80 || shift >= 28 || p === 0) break;
    }
    if (size > end) throw new Error("Invalid MOBI: a trailing entry is larger than its record");
    end -= size;
  }
  if (flags & 1 && end > 0) {
    const n = (record[end - 1] & 3) + 1;
    end = Math.max(0, end - n);
  }
  return record.subarray(0, end);
}

const u16 = (b: Uint8Array, at: number) => (b[at] << 8) | b[at + 1];
const u32 = (b: Uint8Array, at: number) => ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0;

function records(file: Uint8Array): Uint8Array[] {
  if (file.length < 78) throw new Error("Invalid MOBI: no records");
  const count = u16(file, 76);
  if (count === 0) throw new Error("Invalid MOBI: no records");
  const table = 78 + 8 * count;
  if (table > file.length) throw new Error("Invalid MOBI: the record table runs past the end of the file");
  const offsets: number[] = [];
  for (let i = 0; i < count; i++) offsets.push(u32(file, 78 + 8 * i));
  for (let i = 0; i < count; i++) {
    const start = offsets[i];
    const end = i + 1 < count ? offsets[i + 1] : file.length;
    if (start < table || start > file.length || end < start || end > file.length)
      throw new Error("Invalid MOBI: the record table is damaged");
  }
  return offsets.map((start, i) => file.subarray(start, i + 1 < count ? offsets[i + 1] : file.length));
}

function splitChapters(text: string): string[] {
  const parts = text
    .split(/<mbp:pagebreak[^>]*>|(?=<h[12][\s>/])/i)
    .map((p) => p.trim())
    .filter((p) => p.replace(/<[^>]*>/g, "").trim() !== "" || /<img\b/i.test(p));
  return parts.length ? parts : [text];
}

const wrap = (part: string) =>
  /<html[\s>]/i.test(part)
    ? part
    : `<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title></title></head><body>${part}</body></html>`;

export function parseMobi(file: Uint8Array, now: () => number = Date.now): Book {
  const recs = records(file);
  const dbName = new TextDecoder("latin1").decode(file.subarray(0, 32)).replace(/\0/g, "");
  const r0 = recs[0];
  if (r0.length < 24 || new TextDecoder("latin1").decode(r0.subarray(16, 20)) !== "MOBI")
    throw new Error("Invalid MOBI: missing MOBI header");
  const compression = u16(r0, 0);
  const textCount = u16(r0, 8);
  const headerLength = u32(r0, 20);
  const utf8 = r0.length >= 32 && u32(r0, 28) === 65001;
  if (compression !== 1 && compression !== 2) throw new Error(`Unsupported MOBI compression: ${compression}`);
  if (textCount + 1 > recs.length) throw new Error("Invalid MOBI: more text records than the file has");
  const decoder = textDecoder(utf8);
  let title = dbName;
  if (r0.length >= 92) {
    const off = u32(r0, 84);
    const len = u32(r0, 88);
    if (off + len <= r0.length && len > 0) title = decoder.decode(r0.subarray(off, off + len)) || dbName;
  }
  let creator = "";
  const exthAt = 16 + headerLength;
  if (r0.length >= 132 && u32(r0, 128) & 0x40 && exthAt + 12 <= r0.length &&
      new TextDecoder("latin1").decode(r0.subarray(exthAt, exthAt + 4)) === "EXTH") {
    const n = u32(r0, exthAt + 8);
    let p = exthAt + 12;
    for (let i = 0; i < n && p + 8 <= r0.length; i++) {
      const type = u32(r0, p);
      const len = u32(r0, p + 4);
      if (len < 8 || p + len > r0.length) break;
      if (type === 100 && !creator) creator = decoder.decode(r0.subarray(p + 8, p + len));
      p += len;
    }
  }
  // Extra data flags exist from a header of 228 bytes on (record-0 offset 242).
  const flags = headerLength >= 0xe4 && r0.length >= 244 ? u16(r0, 242) : 0;
  const pieces: Uint8Array[] = [];
  let total = 0;
  for (let i = 1; i <= textCount; i++) {
    const raw = stripTrailingEntries(recs[i], flags);
    const text = compression === 2 ? palmDocDecompress(raw) : raw;
    pieces.push(text);
    total += text.length;
  }
  const joined = new Uint8Array(total);
  let at = 0;
  for (const p of pieces) {
    joined.set(p, at);
    at += p.length;
  }
  const chapters = splitChapters(decoder.decode(joined));
  return {
    metadata: { title: title.trim() || "Untitled", creator, language: "en", identifier: `mobi-${now()}`,
      publisher: "", date: "", description: "", coverImageId: null },
    spine: chapters.map((c, i) => ({ id: `chapter-${i}`, href: `chapter-${i}.html`, content: wrap(c), mediaType: "application/xhtml+xml" })),
    toc: chapters.map((_, i) => ({ label: `Chapter ${i + 1}`, href: `chapter-${i}.html`, spineIndex: i, children: [] })),
    resources: {},
    stylesheets: [],
  };
}
