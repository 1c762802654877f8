// The entries of a zip archive (an EPUB), read from its central directory;
// stored and deflated entries, every offset checked against the file.
import { inflateSync } from "fflate";

export interface ZipEntry {
  name: string;
  method: number;
  compressedSize: number;
  size: number;
  offset: number; // of the local header
}

const u16 = (b: Uint8Array, at: number) => b[at] | (b[at + 1] << 8);
const u32 = (b: Uint8Array, at: number) => (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;

// Entries larger than this are not a book's.
const MAX_ENTRY = 256 * 1024 * 1024;
// Deflate cannot expand a byte into more than 1,032.
const MAX_RATIO = 1032;

export class Zip {
  private readonly entries = new Map<string, ZipEntry>();

  constructor(private readonly bytes: Uint8Array) {
    const b = bytes;
    let eocd = -1;
    for (let i = b.length - 22; i >= Math.max(0, b.length - 65557); i--) {
      if (u32(b, i) === 0x06054b50) {
        eocd = i;
        break;
      }
    }
    if (eocd < 0) throw new Error("Invalid EPUB: not a zip archive");
    const count = u16(b, eocd + 10);
    let at = u32(b, eocd + 16);
    const utf8 = new TextDecoder("utf-8");
    for (let i = 0; i < count; i++) {
      if (at + 46 > b.length || u32(b, at) !== 0x02014b50) throw new Error("Invalid EPUB: damaged zip directory");
      const nameLength = u16(b, at + 28);
      const extra = u16(b, at + 30);
      const comment = u16(b, at + 32);
      if (at + 46 + nameLength > b.length) throw new Error("Invalid EPUB: damaged zip directory");
      const name = utf8.decode(b.subarray(at + 46, at + 46 + nameLength));
      this.entries.set(name, {
        name,
        method: u16(b, at + 10),
        compressedSize: u32(b, at + 20),
        size: u32(b, at + 24),
        offset: u32(b, at + 42),
      });
      at += 46 + nameLength + extra + comment;
    }
  }

  names(): string[] {
    return [...this.entries.keys()];
  }

  has(name: string): boolean {
    return this.entries.has(name);
  }

  async read(name: string): Promise<Uint8Array> {
    const e = this.entries.get(name);
    if (!e) throw new Error(`Invalid EPUB: ${name} is missing`);
    const b = this.bytes;
    if (e.offset + 30 > b.length || u32(b, e.offset) !== 0x04034b50) throw new Error(`Invalid EPUB: ${name} is damaged`);
    const start = e.offset + 30 + u16(b, e.offset + 26) + u16(b, e.offset + 28);
    if (e.compressedSize > MAX_ENTRY || e.size > MAX_ENTRY || start + e.compressedSize > b.length)
      throw new Error(`Invalid EPUB: ${name} is damaged`);
    const data = b.subarray(start, start + e.compressedSize);
    if (e.method === 0) return data;
    if (e.method !== 8) throw new Error(`Invalid EPUB: ${name} uses an unsupported compression`);
    // Inflated in place into the size the directory names (one byte more
    // shows a size that lies); a stream per entry cost more than the
    // inflating itself on a book of many chapters.
    if (e.size > e.compressedSize * MAX_RATIO + 64) throw new Error(`Invalid EPUB: ${name} is damaged`);
    let out: Uint8Array;
    try {
      out = inflateSync(data, { out: new Uint8Array(e.size + 1) });
    } catch {
      throw new Error(`Invalid EPUB: ${name} is damaged`);
    }
    if (out.length !== e.size) throw new Error(`Invalid EPUB: ${name} is damaged`);
    return out;
  }

  async text(name: string): Promise<string> {
    return new TextDecoder("utf-8").decode(await this.read(name));
  }
}
