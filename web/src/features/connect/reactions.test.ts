// Reactions folded from their hidden messages, and the emoji picker's
// stored recents and skin tone.
import { describe, expect, it } from "vitest";
import { CATALOGUE, MAX_RECENTS, RECENTS_KEY, SKIN_KEY, readRecents, readSkin, searchEmoji, useEmoji, withSkin } from "./emoji";
import { reactionPayload, reactionsOf } from "./reactions";

let t = 0;
const r = (direction: "sent" | "received", messageId: string, emoji: string, action: string, contactId = "bob", type = "reaction") => ({
  id: `r${++t}`, direction, contactId: direction === "sent" ? undefined : contactId, type,
  content: JSON.stringify({ messageId, emoji, action }), createdAt: `2026-01-01T00:00:${String(t).padStart(2, "0")}.000Z`,
});
const summary = (messages: Record<string, unknown>[]) =>
  Object.fromEntries([...reactionsOf(messages)].map(([id, list]) => [id, list.map((x) => `${x.emoji}${x.who.join("+")}${x.mine ? "*" : ""}`)]));

describe("reactions", () => {
  it("counts each person once per emoji, in order, with removes and payloads sent as text", () => {
    const cases: [string, Record<string, unknown>[], Record<string, string[]>][] = [
      ["one add", [r("received", "m1", "👍", "add")], { m1: ["👍bob"] }],
      ["pressed twice counts once", [r("received", "m1", "👍", "add"), r("received", "m1", "👍", "add")], { m1: ["👍bob"] }],
      ["removed again", [r("sent", "m1", "❤️", "add"), r("sent", "m1", "❤️", "remove")], {}],
      ["mine and theirs", [r("received", "m1", "😂", "add"), r("sent", "m1", "😂", "add"), r("received", "m2", "😮", "add", "cy")],
        { m1: ["😂bob+me*"], m2: ["😮cy"] }],
      ["a text payload is a reaction too", [r("received", "m1", "🙏", "add", "bob", "text")], { m1: ["🙏bob"] }],
      // Written out of order: the later remove wins by its time, not its place.
      ["by time", [{ ...r("received", "m1", "👍", "remove"), createdAt: "2026-01-01T00:01:00.000Z" }, r("received", "m1", "👍", "add")], {}],
    ];
    for (const [name, messages, want] of cases) expect(summary(messages), name).toEqual(want);
  });

  it("reads only well-formed payloads", () => {
    const cases: [unknown, unknown, boolean][] = [
      ["reaction", JSON.stringify({ messageId: "m", emoji: "👍", action: "add" }), true],
      ["text", "hello", false],
      ["text", JSON.stringify({ messageId: "m", emoji: "👍", action: "toggle" }), false],
      ["text", JSON.stringify({ messageId: "m", emoji: "  ", action: "add" }), false],
      ["text", JSON.stringify({ messageId: "m", emoji: "x".repeat(33), action: "add" }), false],
      ["image", JSON.stringify({ messageId: "m", emoji: "👍", action: "add" }), false],
      ["reaction", "{not json", false],
    ];
    for (const [type, content, ok] of cases) expect(reactionPayload(type, content) !== null, String(content)).toBe(ok);
  });
});

function memory(init: Record<string, string> = {}) {
  const m = new Map(Object.entries(init));
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), m };
}

describe("emoji", () => {
  it("keeps at most 30 recents, most recent first, without repeats", () => {
    const s = memory();
    for (let i = 0; i < 40; i++) useEmoji(CATALOGUE[i].char, s);
    useEmoji(CATALOGUE[35].char, s);
    const kept = readRecents(s);
    expect(kept.length).toBe(MAX_RECENTS);
    expect(kept[0]).toBe(CATALOGUE[35].char);
    expect(kept[1]).toBe(CATALOGUE[39].char);
    expect(new Set(kept).size).toBe(kept.length);
    expect(readRecents(memory({ [RECENTS_KEY]: "{\"no\":1}" }))).toEqual([]);
    expect(readRecents(memory({ [RECENTS_KEY]: "[\"😀\", 3, \"😀\", \"🙂\"]" }))).toEqual(["😀", "🙂"]);
  });

  it("puts the skin tone after the first code point, only where one is taken", () => {
    const e = (char: string) => CATALOGUE.find((x) => x.char === char)!;
    const cases: [string, number, string][] = [
      ["👍", 0, "👍"], ["👍", 3, "👍🏽"], ["✌️", 1, "✌🏻"], ["🧑‍💻", 5, "🧑🏿‍💻"], ["❤️", 4, "❤️"],
    ];
    for (const [char, skin, want] of cases) expect(withSkin(e(char), skin), `${char} ${skin}`).toBe(want);
    expect([readSkin(memory({ [SKIN_KEY]: "4" })), readSkin(memory({ [SKIN_KEY]: "9" })), readSkin(memory())]).toEqual([4, 0, 0]);
  });

  it("finds emoji by the starts of their words", () => {
    expect(searchEmoji("thumb").map((x) => x.char)).toEqual(["👍", "👎"]);
    expect(searchEmoji("heart red").map((x) => x.char)).toEqual(["❤️"]);
    expect(searchEmoji("zzzq")).toEqual([]);
  });
});
