// The note conventions other areas read back out of note texts.
import { describe, expect, it } from "vitest";
import { findWikiLinks, unwrapWikiLink } from "./wikiLinks";
import { IMPORT_EXPORT, IMPORT_LOGSEQ, IMPORT_MARKDOWN, NOTE_TAGS, TASK_QUICK_ADD, TODAY_QUICK_ADD, findMentions, findTags, tagNames, type TagGrammar } from "./tags";
import { aliases, isHiddenPropertyLine, parseProperty } from "./properties";
import { blockAt, blockLabel, blocks, findBlockRefs, findEmbeds, resolveReferences, withBlockId } from "./blocks";
import { findTaskLines, isUnlinkedTaskItem, promotableLine, setTaskDone, taskLine } from "./taskLines";
import { audioEmbed, parseAudioEmbed } from "./audioEmbeds";
import { buildFrontMatter, splitFrontMatter } from "./frontMatter";
import { readingMinutes } from "./reading";
import { mergeNoteText, minimalChange, type MergeResult } from "./merge";
import { load as loadMerge } from "@ferngrove/merge-wasm";
import { fillTemplate, templateVariables, weekNumber } from "./templateVariables";
import { firstUnlinkedMention, linkForMention } from "./mentions";
import { isTemplatesFolder, isThemesFolder } from "./systemIds";
import { blockSubtree, nearestReference, taskLineRange } from "./targets";

const merge = await loadMerge();

const U1 = "0f8fad5b-d9cb-469f-a165-70867728950e";
const U2 = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

describe("tags, one tokenizer per context", () => {
  const table: [string, TagGrammar, string, string[]][] = [
    ["note: plain, nested and bracketed", NOTE_TAGS, "#idea #a/b-c and #[two words]", ["idea", "a/b-c", "two words"]],
    ["note: after an opener, not between letters", NOTE_TAGS, "(#x) [#y] {#z} '#q' \"#w\" a#b", ["x", "y", "z", "q", "w"]],
    ["note: first character must be a word character", NOTE_TAGS, "#-no #/no #_ok #9ok", ["_ok", "9ok"]],
    ["note: a heading mark is no tag; code is text", NOTE_TAGS, "# Plan\n`#code` #real\n```\n#fenced\n```", ["real"]],
    ["note: a sentence's full stop is not part of the name", NOTE_TAGS, "see #done.", ["done"]],
    ["note: Unicode letters", NOTE_TAGS, "#café #日本", ["café", "日本"]],
    ["today quick add: a word", TODAY_QUICK_ADD, "buy #milk-now", ["milk"]],
    ["task quick add: letters, digits, _ and -", TASK_QUICK_ADD, "ship #v2-beta #-x", ["v2-beta", "-x"]],
    ["import markdown: heading at line start, letter first, lower case", IMPORT_MARKDOWN, "#Heading\ntext #Work #2024", ["work"]],
    ["import export: heading lines skipped, dots, parents", IMPORT_EXPORT, "## Title #no\nsee #A/b.c", ["a", "a/b.c"]],
    ["logseq: double brackets, not on property lines", IMPORT_LOGSEQ, "tags:: #skip\nsee #[[Big Idea]] #x", ["big idea", "x"]],
  ];
  for (const [name, grammar, text, expected] of table) it(name, () => expect(tagNames(text, grammar)).toEqual(expected));

  it("keeps offsets and tells bracketed tags; mentions use the note rule", () => {
    expect(findTags("x #[a b] y", NOTE_TAGS)).toEqual([{ name: "a b", from: 2, to: 8, bracketed: true }]);
    expect(findMentions("@[Ada Lovelace] a@[no] (@[Bo])").map((m) => m.name)).toEqual(["Ada Lovelace", "Bo"]);
  });
});

describe("links, properties and blocks", () => {
  it("wiki links with shown text, not in code", () => {
    expect(findWikiLinks("[[Other]] [[Plan|the plan]] `[[code]]`").map((l) => [l.target, l.shown])).toEqual([["Other", null], ["Plan", "the plan"]]);
    expect(unwrapWikiLink(" [[Home|h]] ")).toBe("Home");
  });

  it("property lines and aliases", () => {
    expect(parseProperty("  id:: abc")).toEqual({ key: "id", value: "abc" });
    expect(parseProperty("-bad:: x")).toBeNull();
    expect(parseProperty("a key:: x")).toBeNull();
    expect(isHiddenPropertyLine("collapsed:: true")).toBe(true);
    expect(isHiddenPropertyLine("alias:: x")).toBe(false);
    expect(aliases("alias:: One, [[Two]],  ,One\nalias:: Three")).toEqual(["One", "Two", "Three"]);
  });

  const NOTE = `# Plan\nintro line\nstill intro\n\n- item one\n  id:: ${U1}\n  - child\n- item two\n\n## Later\nlast`;
  it("splits blocks with ids and parents", () => {
    const list = blocks(NOTE);
    expect(list.map(blockLabel)).toEqual(["Plan", "intro line still intro", "item one", "child", "item two", "Later", "last"]);
    expect(list[2].id).toBe(U1);
    const parentOf = (i: number) => (list[i].parent === null ? null : blockLabel(list[list[i].parent!]));
    expect([1, 2, 3, 4, 5, 6].map(parentOf)).toEqual(["Plan", "Plan", "item one", "Plan", "Plan", "Later"]);
    expect(blockLabel(list[blockAt(list, NOTE.indexOf("child") + 2)])).toBe("child");
  });

  it("a new id goes on its own line at the block's indentation", () => {
    const text = "- a\n  - b\n- c";
    const b = blocks(text)[1];
    expect(withBlockId(text, b, U2)).toBe(`- a\n  - b\n  id:: ${U2}\n- c`);
    expect(blocks(withBlockId(text, b, U2))[1].id).toBe(U2);
  });

  it("references and embeds resolve as plain text, code left alone", () => {
    const text = `a ((${U1})) b {{embed [[Other|x]]}} c {{embed ((${U2}))}} \`((${U1}))\` ((${U2.replace("7c", "00")}))`;
    expect(findBlockRefs(text).length).toBe(3);
    expect(findEmbeds(text).map((e) => e.title ?? e.blockId)).toEqual(["Other", U2]);
    const known: Record<string, string> = { [U1]: "one", [U2]: "two" };
    expect(resolveReferences(text, (id) => known[id])).toBe(`a one b [[Other]] c two \`((${U1}))\` `);
  });

  it("task lines: parse, write, toggle", () => {
    const text = `- [ ] buy milk <!-- task:t_1 -->\n  * [X] done <!-- task:t-2 -->\n- [ ] no marker`;
    expect(findTaskLines(text).map((t) => [t.taskId, t.done, t.text])).toEqual([["t_1", false, "buy milk"], ["t-2", true, "done"]]);
    expect(setTaskDone(text, "t_1", true).split("\n")[0]).toBe("- [x] buy milk <!-- task:t_1 -->");
    expect(taskLine("call\nBo", "t9")).toBe("- [ ] call Bo <!-- task:t9 -->");
    expect(() => taskLine("x", "bad id")).toThrow();
  });

  it("task lines: which lines a task can be made of", () => {
    const cases: [string, ReturnType<typeof promotableLine>, boolean][] = [
      ["- [ ] buy milk", { text: "buy milk", indent: "", done: false }, true],
      ["  * [x] filed ", { text: "filed", indent: "  ", done: true }, true],
      ["- plain item", { text: "plain item", indent: "", done: false }, false],
      ["just a line", { text: "just a line", indent: "", done: false }, false],
      ["- [ ] ", null, false],
      ["- [ ] linked <!-- task:t1 -->", null, false],
    ];
    for (const [line, promoted, offered] of cases) {
      expect(promotableLine(line), line).toEqual(promoted);
      expect(isUnlinkedTaskItem(line), line).toBe(offered);
    }
  });

  it("audio embeds", () => {
    const line = audioEmbed("  [hello]\nworld ", "audio-embed-n1-5", 12.4);
    expect(line).toBe("!audio[ hello  world](fg-local://audio-embed-n1-5 =12s)");
    expect(audioEmbed("", "m", 0)).toBe("!audio[Audio recording](fg-local://m)");
    expect(parseAudioEmbed(line)).toEqual({ label: " hello  world", mediaId: "audio-embed-n1-5", seconds: 12 });
    expect(audioEmbed("x".repeat(80), "m", 1)).toContain(`[${"x".repeat(50)}]`);
  });

  it("front matter: the four keys, in order, left out when empty", () => {
    const { fields, body } = splitFrontMatter("---\ncategory: daily\nicon: 📓\nversion: 2\nother: x\n---\n# Day\n");
    expect(fields).toEqual({ icon: "📓", description: "", version: 2, category: "daily" });
    expect(body).toBe("# Day\n");
    expect(buildFrontMatter(fields)).toBe("---\nicon: 📓\nversion: 2\ncategory: daily\n---\n");
    expect(buildFrontMatter({ icon: "", description: " ", version: null, category: "" })).toBe("");
    expect(splitFrontMatter("--- not\n").present).toBe(false);
  });
});

// The derived title and the word count are the store engine's (its native
// suite holds their tables; core/workspace/files.test.ts runs them through
// the files service).
it("reading time: a minute per 200 words, at least one", () => {
  expect([0, 200, 201].map(readingMinutes)).toEqual([1, 1, 2]);
});

describe("three-way merge of note text", () => {
  const base = "title\none\ntwo\nthree\nfour\n";
  it.each([["the engine", merge], ["no engine", undefined]] as const)("trivial sides (%s)", (_, engine) => {
    expect(mergeNoteText(base, base, "remote", engine)).toEqual({ text: "remote", conflicted: false });
    expect(mergeNoteText("same", base, "same", engine)).toEqual({ text: "same", conflicted: false });
    expect(mergeNoteText("local", base, base, engine)).toEqual({ text: "local", conflicted: false });
  });

  // [local, remote, with the engine, without it, base if not `base`].
  const rows: [string, string, string, MergeResult, MergeResult, string?][] = [
    ["both sides' deletions and additions", "title\ntwo\nthree\nfour\nlocal end\n", "title\none\ntwo\nfour\n",
      { text: "title\ntwo\nfour\nlocal end\n", conflicted: false },
      { text: "title\none\ntwo\nfour\nthree\nlocal end\n", conflicted: true }],
    ["the same line changed: both, local first", "title\nONE mine\ntwo\nthree\nfour", "title\nONE theirs\ntwo\nthree\nfour\n",
      { text: "title\nONE mine\nONE theirs\ntwo\nthree\nfour\n", conflicted: true },
      { text: "title\nONE theirs\ntwo\nthree\nfour\nONE mine\n", conflicted: true }],
    ["a line deleted against an edit keeps the edit", "title\ntwo\nthree\nfour\n", "title\nONE\ntwo\nthree\nfour\n",
      { text: "title\nONE\ntwo\nthree\nfour\n", conflicted: true },
      { text: "title\nONE\ntwo\nthree\nfour\n", conflicted: false }],
    ["no final break on either side", "title\none\ntwo\nthree\nfour\nL", "title\none\ntwo\nthree\nfour\nR",
      { text: "title\none\ntwo\nthree\nfour\nL\nR", conflicted: true },
      { text: "title\none\ntwo\nthree\nfour\nR\nL", conflicted: true }],
    ["CRLF lines", "title\r\nL\r\n", "title\r\nR\r\n",
      { text: "title\r\nL\r\nR\r\n", conflicted: true },
      { text: "title\r\nR\nL\n", conflicted: true }, "title\r\nb\r\n"],
  ];
  it.each(rows)("%s", (_, local, remote, withEngine, without, from = base) => {
    expect(mergeNoteText(local, from, remote, merge)).toEqual(withEngine);
    expect(mergeNoteText(local, from, remote)).toEqual(without);
  });

  it("joins the engine's regions, empty sides left out", () => {
    const engine = { mergeTextStructured: () => ({ regions: [{ type: "clean" as const, content: "a\n" }, { local: "L", remote: "" }, { type: "clean" as const, content: "z" }], hasConflicts: true }) };
    expect(mergeNoteText("l", "b", "r\n", engine)).toEqual({ text: "a\nL\nz\n", conflicted: true });
  });

  it("one minimal change, surrogate pairs whole", () => {
    expect(minimalChange("hello world", "hello brave world")).toEqual({ from: 6, to: 6, insert: "brave " });
    expect(minimalChange("a😀b", "a😃b")).toEqual({ from: 1, to: 3, insert: "😃" });
    expect(minimalChange("x", "x")).toBeNull();
  });
});

describe("templates and unlinked mentions", () => {
  it("fills known variables and leaves others", () => {
    const now = new Date(2026, 0, 7, 9, 5);
    const out = fillTemplate("{{date}} {{time}} {{ year }} {{unknown}} {{title}}", templateVariables(now));
    expect(out).toBe("Wednesday, January 7, 2026 09:05 2026 {{unknown}} January 7, 2026");
    expect(weekNumber(new Date(2026, 0, 1))).toBe(1);
    expect(weekNumber(new Date(2026, 0, 4))).toBe(2);
  });

  const cases: [string, string | null][] = [
    ["I read the Plan today", "Plan"],
    ["see [[Plan]] and planet", null],
    ["http://x.org/Plan www.Plan.com #Plan @[Plan] `Plan`", null],
    ["[the Plan](x) <b Plan> plan", "plan"],
    ["Plan_b Planning", null],
    // A link that holds a shorter one: the occurrence after the inner link is still inside the outer.
    ["#[a #b Plan] and\n```\nPlan\n```\nplan", "plan"],
  ];
  for (const [text, found] of cases) it(`mention in ${JSON.stringify(text)}`, () => expect(firstUnlinkedMention(text, ["Plan"])?.text ?? null).toBe(found));

  it("the link keeps the occurrence as shown text unless it is the title", () => {
    const m = firstUnlinkedMention("about my plans and the PLAN", ["plan", "my plans"])!;
    expect(m.text).toBe("my plans");
    expect(linkForMention(m, "Plan")).toBe("[[Plan|my plans]]");
    expect(linkForMention(firstUnlinkedMention("PLAN", ["Plan"])!, "Plan")).toBe("[[Plan]]");
  });
});

describe("system folders", () => {
  const table: [string, boolean, boolean][] = [
    ["folder-system-templates", true, false],
    ["folder-system-templates-notes", true, false],
    ["folder-system-profile-0a9f-templates-streams", true, false],
    ["folder-system-profile-0A9F-templates", false, false],
    ["folder-system-templates-music", false, false],
    ["folder-system-themes-dark", false, true],
    ["folder-system-home", false, false],
  ];
  for (const [id, templates, themes] of table)
    it(id, () => expect([isTemplatesFolder(id), isThemesFolder(id)]).toEqual([templates, themes]));
});

describe("where the address points", () => {
  const B = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const H = "1f8fad5b-d9cb-469f-a165-70867728950e";
  const text = [
    "# Week", "- [ ] call Ann <!-- task:t-1 -->", "- plans #Work and @[Ann Lee]", "- more #[work] here", "  id:: " + B,
    "  - child one", "  - child two", "- sibling", "## Later", "id:: " + H, "under later", "# Next", "after",
  ].join("\n");
  const slice = (r: { from: number; to: number } | null) => (r ? text.slice(r.from, r.to) : null);

  it("finds the task's line, the nearest tag in either form, and mentions by name", () => {
    expect(slice(taskLineRange(text, "t-1"))).toBe("- [ ] call Ann <!-- task:t-1 -->");
    expect(taskLineRange(text, "t-2")).toBeNull();
    expect(slice(nearestReference(text, "work", null, 0))).toBe("#Work");
    expect(slice(nearestReference(text, "WORK", "tag", text.indexOf("more")))).toBe("#[work]");
    expect(slice(nearestReference(text, "ann lee", "mention", 0))).toBe("@[Ann Lee]");
    expect(nearestReference(text, "Ann Lee", "tag", 0)).toBeNull();
  });

  it("takes a block with the blocks under it", () => {
    expect(slice(blockSubtree(text, B.toUpperCase()))).toBe(`- more #[work] here\n  id:: ${B}\n  - child one\n  - child two`);
    expect(slice(blockSubtree(text, H))).toBe(`## Later\nid:: ${H}\nunder later`);
    expect(blockSubtree(text, "2f8fad5b-d9cb-469f-a165-70867728950e")).toBeNull();
  });
});
