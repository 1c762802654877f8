import { describe, expect, it } from "vitest";
import { detectDocument } from "./detect";

const bytes = (head: string, at = 0, size = 128) => {
  const b = new Uint8Array(size);
  b.set(Array.from(head, (c) => c.charCodeAt(0)), at);
  return b;
};

describe("a chosen file's kind, by its bytes", () => {
  it.each([
    ["a PDF", bytes("%PDF-1.7"), "pdf"],
    ["a PDF after some junk", bytes("%PDF-1.4", 300, 2000), "pdf"],
    ["an EPUB", bytes("PK\x03\x04"), "epub"],
    ["a MOBI", bytes("BOOKMOBI", 60), "mobi"],
    ["a PalmDOC text", bytes("TEXtREAd", 60), "mobi"],
    ["plain text", bytes("just words"), null],
    ["an empty file", new Uint8Array(0), null],
  ])("%s", (_, b, kind) => {
    expect(detectDocument(b)?.documentType ?? null).toBe(kind);
  });
});
