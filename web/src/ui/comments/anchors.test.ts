// Passages found again after the text around them changed.
import { describe, expect, it } from "vitest";
import { locatePassage, passageAnchor, passageLabel } from "./anchors";

describe("passage anchors", () => {
  const text = "plan the trip. plan the budget. plan the trip again.";
  const anchor = passageAnchor(text, 32, 45); // the second "plan the trip"

  it("finds the occurrence nearest to where the comment was made", () => {
    expect(anchor).toEqual({ kind: "passage", from: 32, to: 45, quote: "plan the trip" });
    expect(locatePassage(text, anchor)).toEqual({ from: 32, to: 45 });
    // A word typed before it moves it a little; it is still the second one.
    const edited = "So, " + text;
    expect(locatePassage(edited, anchor)).toEqual({ from: 36, to: 49 });
  });

  it.each([
    ["still there", text, "“plan the trip”"],
    ["gone", "nothing left", "“plan the trip” · passage removed"],
  ])("labels a passage that is %s", (_, now, label) => expect(passageLabel(anchor, now, "Whole document")).toBe(label));

  it("takes an empty or blank selection as the whole File and never splits a surrogate pair", () => {
    expect(passageAnchor(text, 5, 5)).toEqual({ kind: "file" });
    expect(passageAnchor("a    b", 1, 4)).toEqual({ kind: "file" });
    const astral = "x" + "😀".repeat(200);
    const a = passageAnchor(astral, 0, astral.length);
    expect(a.kind === "passage" && a.quote.length).toBe(299);
    expect(passageLabel({ kind: "file" }, text, "Whole note")).toBe("Whole note");
  });
});
