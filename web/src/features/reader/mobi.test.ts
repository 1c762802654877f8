// MOBI books: the PalmDB record table, PalmDOC decompression, trailing
// entries, decoding after joining records, chapters; the fixtures are
// checked with libmobi's mobitool where it is installed.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { palmDocDecompress, parseMobi, stripTrailingEntries } from "./mobi";
import { palmDocCompress, writeMobi } from "./mobiFixture";

// Long enough for several 4 KiB records, with "é" and "—" placed so that
// some fall across a record boundary.
const HTML = Array.from({ length: 60 }, (_, i) =>
  `<h2>Part ${i + 1}</h2><p>Caf\u00e9 line ${i} \u2014 the same words again and again, ${"lorem ipsum ".repeat(i % 7)}</p>`,
).join("<mbp:pagebreak/>");

function mobitoolText(file: Uint8Array): string | null {
  try {
    execFileSync("mobitool", ["-v"], { stdio: "ignore" });
  } catch {
    return null;
  }
  const dir = mkdtempSync(join(tmpdir(), "fg-mobi-"));
  writeFileSync(join(dir, "book.mobi"), file);
  execFileSync("mobitool", ["-d", "-o", dir, join(dir, "book.mobi")], { stdio: "ignore" });
  const raw = readdirSync(dir).find((f) => f.endsWith(".rawml"));
  return raw ? readFileSync(join(dir, raw), "utf8") : null;
}

describe("MOBI", () => {
  const kinds = [
    ["compressed", { compression: 2 }],
    ["plain", { compression: 1 }],
    ["compressed with trailing entries", { compression: 2, trailing: true }],
    ["plain with trailing entries", { compression: 1, trailing: true }],
  ] as const;

  it.each(kinds)("%s: the same text as written, and as mobitool reads it", (_, options) => {
    const file = writeMobi({ title: "A Book — one", author: "Ann Writer", html: HTML, ...options });
    const book = parseMobi(file, () => 1700000000000);
    const text = book.spine.map((c) => c.content.replace(/^.*<body>|<\/body><\/html>$/g, "")).join("");
    expect(text).toBe(HTML.replace(/<mbp:pagebreak\/>/g, ""));
    expect(book.metadata).toMatchObject({ title: "A Book — one", creator: "Ann Writer", identifier: "mobi-1700000000000" });
    expect(book.spine).toHaveLength(60);
    expect(book.toc[59]).toEqual({ label: "Chapter 60", href: "chapter-59.html", spineIndex: 59, children: [] });
    const theirs = mobitoolText(file);
    if (theirs !== null) expect(theirs).toBe(HTML);
  });

  it("one chapter when nothing splits the text; Windows-1252 text", () => {
    const book = parseMobi(writeMobi({ title: "T", html: "", raw: Uint8Array.from([0x93, 0x68, 0x69, 0x94]), encoding: 1252, compression: 1 }));
    expect(book.spine).toHaveLength(1);
    expect(book.toc[0].label).toBe("Chapter 1");
    expect(book.spine[0].content).toContain("<body>\u201chi\u201d</body>");
  });

  it("refuses what it cannot read, with its texts", () => {
    const good = writeMobi({ title: "T", html: "<p>x</p>" });
    const bad = (mutate: (b: Uint8Array) => void) => {
      const b = good.slice();
      mutate(b);
      return () => parseMobi(b);
    };
    expect(bad((b) => { b[76] = 0; b[77] = 0; })).toThrow("Invalid MOBI: no records");
    expect(() => parseMobi(new Uint8Array(10))).toThrow("Invalid MOBI: no records");
    // Record 1 said to start past the end of the file.
    expect(bad((b) => { b[86] = 0x7f; })).toThrow("Invalid MOBI: the record table is damaged");
    expect(bad((b) => { b[77] = 0xff; })).toThrow("Invalid MOBI: the record table runs past the end of the file");
    const r0 = (b: Uint8Array) => ((b[78] << 24) | (b[79] << 16) | (b[80] << 8) | b[81]) >>> 0;
    expect(bad((b) => { b[r0(b) + 16] = 0x58; })).toThrow("Invalid MOBI: missing MOBI header");
    expect(bad((b) => { b[r0(b) + 1] = 17; })).toThrow("Unsupported MOBI compression: 17");
    expect(bad((b) => { b[r0(b)] = 0x44; b[r0(b) + 1] = 0x48; })).toThrow("Unsupported MOBI compression: 17480");
  });

  it("PalmDOC: every code kind, and a reference before the start reads as zeros", () => {
    const text = new TextEncoder().encode("abcabcabc hello \u00e9\t\0end");
    expect(palmDocDecompress(palmDocCompress(text))).toEqual(text);
    // 0x80 0x18: distance 3, length 3, with nothing written yet.
    expect(Array.from(palmDocDecompress(Uint8Array.from([0x80, 0x18, 0x41])))).toEqual([0, 0, 0, 0x41]);
    expect(Array.from(palmDocDecompress(Uint8Array.from([0xe8, 0x02, 0xc3, 0xa9])))).toEqual([0x20, 0x68, 0xc3, 0xa9]);
  });

  it("trailing entries: sizes written backwards, multibyte bytes last", () => {
    const rec = Uint8Array.from([1, 2, 3, 9, 0x01, 7, 7, 0x83]);
    expect(Array.from(stripTrailingEntries(rec, 2))).toEqual([1, 2, 3, 9, 0x01]);
    expect(Array.from(stripTrailingEntries(rec, 3))).toEqual([1, 2, 3]);
    expect(() => stripTrailingEntries(Uint8Array.from([0x8f]), 2)).toThrow("Invalid MOBI: a trailing entry is larger than its record");
  });
});
