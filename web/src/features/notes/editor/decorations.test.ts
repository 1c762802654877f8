// The convention marks after an edit: reading only the lines it touched
// must give what reading every line again gives.
import { describe, expect, it } from "vitest";
import { ChangeSet, Text, type ChangeSpec } from "@codemirror/state";
import type { DecorationSet } from "@codemirror/view";
import { marksOf, remarked } from "./decorations";

const all = (doc: Text) => [{ from: 0, to: doc.length }];
const listed = (deco: DecorationSet, doc: Text) => {
  const out: string[] = [];
  deco.between(0, doc.length, (from, to, d) => void out.push(`${from}-${to}:${d.spec.class}`));
  return out;
};
function edited(text: string, spec: ChangeSpec) {
  const before = Text.of(text.split("\n"));
  const changes = ChangeSet.of(spec, before.length);
  const after = changes.apply(before);
  return { kept: listed(remarked(marksOf(before, all(before)), before, changes, after, all(after)), after), fresh: listed(marksOf(after, all(after)), after) };
}

const start = "# Plan\n- see [[Other]] and #idea\n  id:: 0f8fad5b-d9cb-469f-a165-70867728950e\nplain @[Ann] text\n```\n[[in code]]\n```\nafter ((0f8fad5b-d9cb-469f-a165-70867728950e))\n";
const at = (s: string) => start.indexOf(s);

describe("convention marks kept current after an edit", () => {
  it.each([
    ["typing a link", { from: at("plain"), insert: "[[New]] " }],
    ["breaking a link", { from: at("[[Other]]") + 1, to: at("[[Other]]") + 2 }],
    ["joining two lines", { from: at("\nplain"), to: at("\nplain") + 1 }],
    ["splitting a line inside a tag", { from: at("#idea") + 2, insert: "\n" }],
    ["opening a fence", { from: 0, insert: "```\n" }],
    ["closing the fence early", { from: at("[[in code]]"), insert: "```\n" }],
    ["unfencing by editing the fence line", { from: at("```"), to: at("```") + 1 }],
    ["removing a property line", { from: at("  id::"), to: at("\nplain") + 1 }],
    ["a paste over several lines", { from: at("see"), to: at("text"), insert: "#a\n@[B] [[C]]\n#[d e]" }],
    ["two edits at once", [{ from: at("plain"), insert: "#t " }, { from: at("after"), insert: "[[X]] " }]],
  ])("%s", (_name, spec) => {
    const { kept, fresh } = edited(start, spec as ChangeSpec);
    expect(kept).toEqual(fresh);
  });

  it("marks what was typed", () => {
    expect(edited(start, { from: at("plain"), insert: "[[New]] " }).kept).toContain(`${at("plain")}-${at("plain") + 7}:cm-fg-wikilink`);
  });
});
