// The signing rules the page owns: a mark kept whole on its page, one image
// per distinct picture in the engine's request, and every engine refusal
// shown as its own text.
import { describe, expect, it } from "vitest";
import { ReaderWorkerError } from "../../core/engines/reader/client";
import { REFUSALS, SIGN_TEXT, clampMark, flattenRequest, refusalText, signatureData, signatureOf, type SignatureMark } from "./signing";

const page = { width: 612, height: 792 };

describe("a mark's place", () => {
  it.each([
    ["inside stays", { x: 10, y: 20, width: 150, height: 42 }, { x: 10, y: 20, width: 150, height: 42 }],
    ["half off the right edge is pulled in", { x: 550, y: 20, width: 150, height: 42 }, { x: 462, y: 20, width: 150, height: 42 }],
    ["above the top and left of the page", { x: -30, y: -5, width: 150, height: 42 }, { x: 0, y: 0, width: 150, height: 42 }],
    ["fractions become whole points", { x: 10.6, y: 20.4, width: 150, height: 42 }, { x: 11, y: 20, width: 150, height: 42 }],
    ["wider than a small page shrinks to it", { x: 5, y: 5, width: 150, height: 42 }, { x: 0, y: 5, width: 100, height: 42 }, { width: 100.5, height: 200 }],
  ])("%s", (_, mark, want, size = page) => {
    expect(clampMark(mark, size)).toEqual(want);
  });
});

describe("the engine's request", () => {
  const mark = (id: string, pageIndex: number): SignatureMark => ({
    id, pageIndex, x: 10, y: 10, width: 150, height: 42, signatureType: "typed", name: "Ada", date: "17 December 2026",
    font: "Ferngrove Signature 2", image: "", locked: false,
  });
  it("carries each distinct picture once, the marks naming theirs", () => {
    const r = flattenRequest([mark("a", 0), mark("b", 3), mark("c", 1)],
      ["data:image/png;base64,AAAA", "data:image/png;base64,BBBB", "data:image/png;base64,AAAA"], "{}");
    expect(r.images).toEqual(["AAAA", "BBBB"]);
    expect(r.marks.map((m) => [m.page, m.image])).toEqual([[0, 0], [3, 1], [1, 0]]);
    expect(r.attestation).toBe("{}");
  });
  it("round-trips a mark through its record's data, the store's fields only", () => {
    const data = signatureData(mark("a", 2));
    expect(Object.keys(data).sort()).toEqual(["date", "font", "height", "name", "pageIndex", "signatureType", "typedText", "width", "x", "y"]);
    expect(signatureOf({ id: "a", fileId: "f", kind: "signature", data: { ...data, locked: true }, createdAt: "", updatedAt: "" }))
      .toEqual({ ...mark("a", 2), locked: true });
  });
});

describe("refusals", () => {
  it.each(Object.entries(REFUSALS))("%s reads as its text, by code or by the message's first word", (code, text) => {
    expect(refusalText(new ReaderWorkerError(`${code}: mark 0`, "flattenSigned", code))).toBe(text);
    expect(refusalText(new Error(`${code}: mark 0`))).toBe(text);
  });
  it("anything else says the copy was not made, and why", () => {
    expect(refusalText(new Error("Reader worker stopped unexpectedly"))).toBe(SIGN_TEXT.failed("Reader worker stopped unexpectedly"));
  });
});
