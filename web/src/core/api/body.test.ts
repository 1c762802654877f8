// Strict UTF-8 of an answer's bytes: valid text as it is (a byte order mark
// and a replacement character the sender wrote included), any malformed
// sequence refused.
import { expect, test } from "vitest";
import { strictText } from "./body";

test("strict UTF-8: valid text whole, a malformed sequence refused", () => {
  const bytes = (...b: number[]) => new Uint8Array(b);
  const utf8 = (t: string) => new TextEncoder().encode(t);
  const cases: [string, Uint8Array, string | null][] = [
    ["ASCII and more", utf8('{"a":"fern é 🌿"}'), '{"a":"fern é 🌿"}'],
    ["a replacement character the sender wrote", utf8("a\uFFFDb"), "a\uFFFDb"],
    ["a byte order mark is kept", bytes(0xef, 0xbb, 0xbf, 0x41), "\uFEFFA"],
    ["empty", bytes(), ""],
    ["a lone continuation byte", bytes(0x41, 0x80), null],
    ["a truncated sequence", bytes(0xe2, 0x82), null],
    ["an overlong form", bytes(0xc0, 0xaf), null],
    ["a surrogate", bytes(0xed, 0xa0, 0x80), null],
    ["a written replacement character beside a malformed byte", new Uint8Array([...utf8("\uFFFD"), 0xff]), null],
  ];
  for (const [name, input, want] of cases) expect(strictText(input), name).toBe(want);
});
