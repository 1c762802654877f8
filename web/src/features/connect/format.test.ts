// Bubble formatting and the typing line, as tables: each text with the
// tree written back in a short form ([b …], [i …], [s …], `code`, <link>).
import { describe, expect, it } from "vitest";
import { formatInline, formatMessage, typingLine, type Inline } from "./format";

const show = (xs: Inline[]): string => xs.map((x) => {
  switch (x.kind) {
    case "text": return x.text;
    case "code": return `\`${x.text}\``;
    case "link": return `<${x.href}>`;
    default: return `[${x.kind[0]} ${show(x.children)}]`;
  }
}).join("");

describe("bubble formatting", () => {
  it("recognises code, addresses and markers in order", () => {
    const cases: [string, string][] = [
      ["plain words", "plain words"],
      ["**bold** and *it* and _it_ and ~~gone~~", "[b bold] and [i it] and [i it] and [s gone]"],
      ["see https://example.com/a.", "see <https://example.com/a>."],
      ["https://a.b/c?!", "<https://a.b/c>?!"],
      ["(https://a.b/c), then", "(<https://a.b/c>), then"],
      ["\"https://a.b/x\"", "\"<https://a.b/x>\""],
      ["**https://a.b/x**", "[b <https://a.b/x>]"],
      ["`**not bold**` but **bold**", "`**not bold**` but [b bold]"],
      ["`https://a.b` is code", "`https://a.b` is code"],
      ["snake_case_word stays", "snake_case_word stays"],
      ["_whole_ word", "[i whole] word"],
      ["** **", "** **"],
      ["* not italic *", "* not italic *"],
      ["a ** b", "a ** b"],
      ["**bold with *italic* inside**", "[b bold with [i italic] inside]"],
      ["ftp://a.b is text", "ftp://a.b is text"],
      ["xhttps://a.b is text", "xhttps://a.b is text"],
      ["http:// alone", "http:// alone"],
      ["<script>alert(1)</script>", "<script>alert(1)</script>"],
    ];
    for (const [text, want] of cases) expect(show(formatInline(text)), text).toBe(want);
  });

  it("takes fenced blocks with an optional language", () => {
    expect(formatMessage("before\n```ts\nconst a = **1**;\n```\nafter *x*")).toEqual([
      { kind: "text", children: [{ kind: "text", text: "before" }] },
      { kind: "code", language: "ts", text: "const a = **1**;" },
      { kind: "text", children: [{ kind: "text", text: "after " }, { kind: "italic", children: [{ kind: "text", text: "x" }] }] },
    ]);
    expect(formatMessage("```\nplain\n```")).toEqual([{ kind: "code", language: null, text: "plain" }]);
    expect(formatMessage("```never closed")[0].kind).toBe("text");
  });

  it("says who is typing", () => {
    expect(typingLine([])).toBe("");
    expect(typingLine(["Ada"])).toBe("Ada is typing");
    expect(typingLine(["Ada", "Bob"])).toBe("Ada and Bob are typing");
    expect(typingLine(["Ada", "Bob", "Cy", "Dee"])).toBe("Ada and 3 others are typing");
  });
});

import { memberName } from "./names";

describe("member names", () => {
  it("goes You, nickname, display name, revealed name, short fingerprint, Unknown", () => {
    const fp = "0168a3f29c4e7d15b0a6e2c93f71d4b8";
    const cases: [string | null, Record<string, unknown> | null, Record<string, unknown> | undefined, string][] = [
      [fp, { nickname: "Mum", displayName: "Ada" }, undefined, "You"],
      [null, { nickname: "Mum", displayName: "Ada" }, undefined, "Mum"],
      [null, { nickname: " ", displayName: "Ada" }, undefined, "Ada"],
      [null, null, { [fp]: "Ada L." }, "Ada L."],
      [null, null, undefined, "0168a3f2"],
      [null, { nickname: "", displayName: "" }, undefined, "Unknown"],
    ];
    for (const [own, contact, revealed, want] of cases) expect(memberName(fp, own, contact, revealed)).toBe(want);
  });
});
