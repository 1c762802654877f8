import { describe, expect, it } from "vitest";
import { columnsFor, findAnchor, findQuote, pageTextFor, readPosition, writePosition } from "./layout";

describe("columns", () => {
  it.each([
    [1500, "auto", 2], [700, "auto", 1], [720, "auto", 1], [721, "auto", 2], [3000, "auto", 2], [1500, 1, 1], [300, 2, 2],
  ] as const)("at %i px with %s gives %i", (width, setting, n) => {
    expect(columnsFor(width, setting)).toBe(n);
  });
});

describe("the reading place", () => {
  it("reads back what was written, and opens at the start for anything else", () => {
    const p = { chapterIndex: 3, page: 7, textAnchor: "It was a dark night", textBefore: "end of the last. ", progress: 0.5 };
    expect(readPosition(writePosition(p))).toEqual(p);
    for (const bad of [null, "", "1", "not json", '{"chapterIndex":-1,"page":0}', '{"chapterIndex":1.5,"page":0}',
      `{"chapterIndex":${2 ** 53},"page":0}`, '{"page":2}'])
      expect(readPosition(bad)).toBeNull();
  });

  it("finds the anchor's text nearest the old place, with or without its context", () => {
    const text = "alpha beta. gamma delta. alpha beta. gamma delta.";
    const second = text.lastIndexOf("gamma");
    expect(findAnchor(text, { textAnchor: "gamma delta", textBefore: "alpha beta. " }, text.length)).toBe(second);
    expect(findAnchor(text, { textAnchor: "gamma delta", textBefore: "alpha beta. " }, 0)).toBe(text.indexOf("gamma"));
    // Context that no longer matches still finds the text.
    expect(findAnchor(text, { textAnchor: "gamma delta", textBefore: "zzz" }, text.length)).toBe(second);
    expect(findAnchor(text, { textAnchor: "omega", textBefore: "" }, 0)).toBe(-1);
  });

  it("finds a quote by its surroundings when the text repeats", () => {
    const text = "the cat sat. the dog sat. the cat ran.";
    expect(findQuote(text, { text: "the cat", before: "dog sat. ", after: " ran." })).toEqual([26, 33]);
    expect(findQuote(text, { text: "the cat", before: "", after: " sat" })).toEqual([0, 7]);
    expect(findQuote(text, { text: "the bird", before: "", after: "" })).toBeNull();
  });

  it("gives the assistant a page's text collapsed and capped", () => {
    expect(pageTextFor("  a \n\n b\t c ")).toBe("a b c");
    expect(pageTextFor("x".repeat(13000))).toHaveLength(12000);
  });
});
