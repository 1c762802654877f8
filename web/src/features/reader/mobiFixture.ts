// MOBI files written for the tests: a PalmDB with a MOBI header (and EXTH
// author), text records of at most 4096 bytes, PalmDOC-compressed or
// plain, optionally with trailing entries after each record.
const enc = new TextEncoder();

function be(n: number, bytes: number): number[] {
  const out: number[] = [];
  for (let i = bytes - 1; i >= 0; i--) out.push((n >>> (8 * i)) & 0xff);
  return out;
}

// Greedy PalmDOC LZ77: back references of 3 to 10 bytes within 2047, a
// blank and a printable character as one byte, other bytes as literals.
export function palmDocCompress(src: Uint8Array): Uint8Array {
  const out: number[] = [];
  let i = 0;
  while (i < src.length) {
    let best = 0;
    let dist = 0;
    for (let d = 1; d <= Math.min(2047, i); d++) {
      let n = 0;
      while (n < 10 && i + n < src.length && src[i + n] === src[i - d + n]) n++;
      if (n > best) {
        best = n;
        dist = d;
      }
    }
    if (best >= 3) {
      const pair = 0x8000 | (dist << 3) | (best - 3);
      out.push(pair >> 8, pair & 0xff);
      i += best;
    } else if (src[i] === 0x20 && i + 1 < src.length && src[i + 1] >= 0x40 && src[i + 1] <= 0x7f) {
      out.push(src[i + 1] ^ 0x80);
      i += 2;
    } else if (src[i] === 0 || (src[i] >= 0x09 && src[i] <= 0x7f)) {
      out.push(src[i++]);
    } else {
      const run: number[] = [];
      while (run.length < 8 && i < src.length && !(src[i] === 0 || (src[i] >= 0x09 && src[i] <= 0x7f))) run.push(src[i++]);
      out.push(run.length, ...run);
    }
  }
  return Uint8Array.from(out);
}

export interface MobiOptions {
  title: string;
  author?: string;
  html: string;
  compression?: 1 | 2 | number;
  trailing?: boolean; // one trailing entry (flag bit 1) and multibyte bytes (bit 0) after each record
  encoding?: 65001 | 1252;
  raw?: Uint8Array; // the text's bytes, for an encoding other than UTF-8
}

export function writeMobi(o: MobiOptions): Uint8Array {
  const text = o.raw ?? enc.encode(o.html);
  const compression = o.compression ?? 2;
  const chunks: Uint8Array[] = [];
  for (let at = 0; at < text.length; at += 4096) chunks.push(text.subarray(at, Math.min(text.length, at + 4096)));
  const records = chunks.map((c, idx) => {
    let body = compression === 2 ? palmDocCompress(c) : c;
    if (o.trailing) {
      // Multibyte: the bytes of a character cut at the record's end, which
      // the next record repeats (here none: one byte saying 0 extra), then
      // an entry of 3 bytes whose size ends it.
      const junk = [0xee, 0xee, 0x83];
      body = Uint8Array.from([...body, 0x00, ...junk]);
      void idx;
    }
    return body;
  });
  const titleBytes = enc.encode(o.title);
  const exth: number[] = [];
  if (o.author) {
    const a = enc.encode(o.author);
    const rec = [...be(100, 4), ...be(8 + a.length, 4), ...a];
    exth.push(...enc.encode("EXTH"), ...be(12 + rec.length, 4), ...be(1, 4), ...rec);
    while (exth.length % 4) exth.push(0);
  }
  const headerLength = 232;
  const r0 = new Uint8Array(16 + headerLength + exth.length + titleBytes.length + 2);
  r0.set(be(compression, 2), 0);
  r0.set(be(text.length, 4), 4);
  r0.set(be(records.length, 2), 8);
  r0.set(be(4096, 2), 10);
  r0.set(enc.encode("MOBI"), 16);
  r0.set(be(headerLength, 4), 20);
  r0.set(be(2, 4), 24);
  r0.set(be(o.encoding ?? 65001, 4), 28);
  const nameOffset = 16 + headerLength + exth.length;
  r0.set(be(nameOffset, 4), 84);
  r0.set(be(titleBytes.length, 4), 88);
  r0.set(be(records.length + 1, 4), 108); // first non-text record
  r0.set(be(o.author ? 0x40 : 0, 4), 128);
  r0.set(be(0xffffffff, 4), 192); // no FCIS/FLIS
  r0.set(be(o.trailing ? 3 : 0, 2), 242);
  r0.set(exth, 16 + headerLength);
  r0.set(titleBytes, nameOffset);
  const all = [r0, ...records, Uint8Array.from([0xe9, 0x8e, 0x0d, 0x0a])];
  const head = new Uint8Array(78 + 8 * all.length + 2);
  head.set(enc.encode(o.title.slice(0, 31).replace(/[^\x20-\x7e]/g, "_")), 0);
  head.set(enc.encode("BOOKMOBI"), 60);
  head.set(be(all.length, 2), 76);
  let offset = head.length;
  all.forEach((r, i) => {
    head.set(be(offset, 4), 78 + 8 * i);
    head.set(be(2 * i, 4), 78 + 8 * i + 4);
    offset += r.length;
  });
  const out = new Uint8Array(offset);
  out.set(head, 0);
  let at = head.length;
  for (const r of all) {
    out.set(r, at);
    at += r.length;
  }
  return out;
}
