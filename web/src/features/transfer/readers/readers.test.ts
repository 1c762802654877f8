import { JSDOM } from "jsdom";
import Papa from "papaparse";
import { describe, expect, it } from "vitest";
import { classifyDrop, directSubfolders } from "../classify";
import { htmlToMarkdown, importAppleNotes } from "./appleNotes";
import { CSV_NEEDS_ROWS, CSV_TOO_MANY, MAX_CSV_TASKS, importTasksCSV, matchColumns, parseCsv, priorityOf } from "./csv";
import { foldersOf } from "../preview";
import { importCalendarICS } from "./ics";
import { dateLinkDay, importLogseqGraph, journalDay, nameFormatOf, pageTitle } from "./logseq";
import {
  convertVaultContent, deriveTitle, extractExportTags, extractTags, importMarkdownFiles, importObsidianVault, splitFrontMatter,
} from "./markdown";
import { textFile } from "./types";

const parseHtml = (html: string) => new JSDOM(html).window.document;

describe("drop classifier", () => {
  const files = (...names: string[]) => names.map((n) => ({ name: n.slice(n.lastIndexOf("/") + 1), path: n }));
  it.each([
    ["one calendar", { files: files("cal.ics") }, "ics"],
    ["one CSV", { files: files("t.csv") }, "csv"],
    ["pages and journals beat .obsidian", { files: files("g/pages/a.md", "g/journals/2024_01_01.md", "g/.obsidian/x.json"),
      folder: { name: "g", directories: ["pages", "journals", ".obsidian"] } }, "logseq"],
    ["a logseq settings folder", { files: files("g/logseq/config.edn"), folder: { name: "g", directories: ["logseq"] } }, "logseq"],
    ["a vault", { files: files("v/a.md", "v/.obsidian/app.json"), folder: { name: "v", directories: [".obsidian"] } }, "obsidian"],
    ["two HTML, one Markdown", { files: files("a.html", "b.htm", "c.md") }, "apple-notes"],
    ["one HTML, two Markdown", { files: files("a.html", "b.md", "c.txt") }, "markdown"],
  ])("%s", (_name, dropped, source) => {
    const c = classifyDrop(dropped);
    expect(c.ok && c.target.source).toBe(source);
  });

  it("says what it cannot read and what it can", () => {
    expect(classifyDrop({ files: [{ name: "photo.png", path: "photo.png" }] }).message)
      .toBe("Ferngrove can’t import “photo.png” yet. Drop Markdown or text files, an Obsidian or Logseq folder, exported Apple Notes, a tasks CSV, or an .ics calendar.");
    expect(classifyDrop({ files: [{ name: "a.md", path: "a.md" }, { name: "b.md", path: "b.md" }] }).message)
      .toBe("Dropped 2 files — reading it as Markdown and text notes.");
    expect(classifyDrop({ files: files("n/a.md"), folder: { name: "n", directories: [] } }).message)
      .toBe("Dropped “n” (1 files) — reading it as Markdown and text notes.");
  });

  it("finds a folder's direct sub-folders from its paths", () => {
    expect(directSubfolders(["g/pages/a.md", "g/journals/x/y.md", "g/top.md"], "g").sort()).toEqual(["journals", "pages"]);
  });
});

describe("Markdown notes", () => {
  it.each([
    ["# Heading\ntext", "a.md", "Heading"],
    ["\n\nfirst line\n# later", "a.md", "later"],
    ["---\n\nplain", "a.md", "plain"],
    ["x".repeat(150), "a.md", "x".repeat(100)],
    ["  \n", "My note.markdown", "My note"],
    ["##not a title\nbody", "a.md", "##not a title"],
  ])("title of %j", (content, file, title) => expect(deriveTitle(content, file)).toBe(title));

  it("front matter names the note and is split off", async () => {
    const read = await importMarkdownFiles([textFile("dir/a.md", "---\ntitle: From meta\nother: x\n---\nBody #tag here"), textFile("b.png", "")]);
    expect(read.notes).toHaveLength(1);
    expect(read.notes[0]).toMatchObject({ title: "From meta", content: "Body #tag here", relativePath: "dir/a.md", tagNames: ["tag"] });
    expect(read.skippedFiles).toBe(1);
    expect(splitFrontMatter("---\nunclosed: yes\ntext").metadata).toEqual({});
  });

  it("tags need white space before them; a line's first # is a heading; code holds none", () => {
    expect(extractTags("#heading\nsee #Work and #a/b-c, not x#y or `#code`\n```\n #fenced\n```\n #Work")).toEqual(["work", "a/b-c"]);
  });

  it("the other application's tags bring their parents and skip headings", () => {
    expect(extractExportTags("## Title #not\nnote #proj/web/ui. and #x.y")).toEqual(["proj", "proj/web", "proj/web/ui", "x.y"]);
  });
});

describe("vault notes", () => {
  it("keeps wiki links as they are and converts the vault's own syntax", () => {
    const text = "See [[Some Page]] and [[Target|shown]] and ![[pic.png]].\r\n==bright== %%hidden%%text\n> [!note] Careful\n`==code==`";
    expect(convertVaultContent(text)).toBe(
      "See [[Some Page]] and [[Target|shown]] and ![[pic.png]].\n**bright** text\n> **Note:** Careful\n`==code==`");
  });

  it("skips settings and trash; tags from front matter and content", async () => {
    const read = await importObsidianVault([
      textFile("v/.obsidian/workspace.md", "x"),
      textFile("v/.trash/old.md", "x"),
      textFile("v/n.md", "---\ntags: [Alpha, \"#beta\"] gamma\n---\nText #delta"),
      textFile("v/pic.png", ""),
    ]);
    expect(read.notes.map((n) => n.relativePath)).toEqual(["v/n.md"]);
    expect(read.notes[0].tagNames).toEqual(["alpha", "beta", "gamma", "delta"]);
    expect(read.skippedFiles).toBe(3);
  });
});

describe("Apple Notes HTML", () => {
  it("walks the document: no script or style text, only safe links, entities decoded", () => {
    const html = `<!doctype html><html><head><title>T</title><style>p{color:red}</style></head><body>
      <h1>Trip &amp; plans</h1><script>alert("x")</script>
      <p>Go <b>now</b> &lt;please&gt; &quot;ok&quot; &#39;x&#39; &eacute;t&eacute;&nbsp;! <a href="javascript:alert(1)">bad</a>
      <a href="https://ex.com/a?b=1&amp;c=2">good</a> <a href="fg-local://m1">m</a> <a href="mailto:a@b.c">mail</a></p>
      <ul><li class="todo-item">buy</li><li>done</li></ul><pre>line 1\n  line 2</pre>
      <img src="javascript:x" alt="no"><img src="https://ex.com/i.png" alt="pic"><blockquote>quoted</blockquote></body></html>`;
    const md = htmlToMarkdown(html, parseHtml);
    expect(md).not.toMatch(/alert|color:red|javascript/);
    expect(md).toContain("# Trip & plans");
    expect(md).toContain("Go **now** <please> \"ok\" 'x' été\u00a0! bad [good](https://ex.com/a?b=1&c=2) [m](fg-local://m1) [mail](mailto:a@b.c)");
    expect(md).toContain("- [ ] buy\n- done");
    expect(md).toContain("```\nline 1\n  line 2\n```");
    expect(md).toContain("![pic](https://ex.com/i.png)");
    expect(md).toContain("> quoted");
    expect(md).not.toMatch(/\n{3}/);
  });

  it("reads a deeply nested, unclosed document without running away", () => {
    const html = "<div>".repeat(2000) + "<b>x".repeat(500) + "&amp;".repeat(5000);
    const md = htmlToMarkdown(html, parseHtml);
    expect(md.startsWith("**x")).toBe(true);
  }, 30_000);

  it("reads HTML, takes Markdown as it is and skips the rest", async () => {
    const read = await importAppleNotes([textFile("a.html", "<p>Hello <i>there</i></p>"), textFile("b.md", "# B"), textFile("c.pdf", "")], parseHtml);
    expect(read.notes.map((n) => [n.title, n.content])).toEqual([["Hello *there*", "Hello *there*"], ["B", "# B"]]);
    expect(read.skippedFiles).toBe(1);
  });
});

describe("Logseq graphs", () => {
  it.each([
    ["2024_02_29", "2024-02-29"], ["2024-1-5", "2024-01-05"], ["2023_02_29", null], ["2024_02_30", null], ["notes", null],
  ])("journal %s", (name, day) => expect(journalDay(name)).toBe(day));

  it.each([
    ["2024/3/7", "2024-03-07"], ["Mar 7th, 2024", "2024-03-07"], ["March. 7 2024", "2024-03-07"], ["Sept 7, 2024", null], ["Feb 30th, 2024", null],
  ])("date link %s", (t, day) => expect(dateLinkDay(t)).toBe(day));

  it("page names follow the graph's format", () => {
    expect(nameFormatOf(null)).toBe("unknown");
    expect(nameFormatOf("{:file/name-format :triple-lowbar}")).toBe("triple-lowbar");
    expect(nameFormatOf("{;; :file/name-format :triple-lowbar\n :file/name-format :legacy}")).toBe("legacy");
    expect(pageTitle("a___b%2Fc", "unknown")).toBe("a/b/c");
    expect(pageTitle("a___b", "legacy")).toBe("a___b");
    expect(pageTitle("100%", "triple-lowbar")).toBe("100%");
  });

  it("reads pages, journals and assets and reports the rest", async () => {
    const uuid = "64b7c6f2-1a2b-4c3d-8e9f-0123456789ab";
    const missing = "00000000-1a2b-4c3d-8e9f-0123456789ab";
    let n = 0;
    const read = await importLogseqGraph([
      textFile("g/logseq/config.edn", "{:file/name-format :triple-lowbar}"),
      textFile("g/pages/proj___web.md", "tags:: [[Work]], #Home\n- see [[Mar 7th, 2024|that day]] #[[big idea]] #x\n- ![p](../assets/pic.png) ![q](assets/gone.png)\n  id:: " + uuid + "\n- ((" + uuid + ")) ((" + missing + "))\n- `[[2024/1/1]]`"),
      textFile("g/journals/2024_03_07.md", "- a day"),
      textFile("g/journals/2024_02_30.md", "- no day"),
      textFile("g/pages/empty.md", "  \n"),
      textFile("g/pages/org.org", "* x"),
      textFile("g/assets/pic.png", "png"),
      textFile("g/assets/lonely.png", "png"),
      textFile("g/.recycle/x.md", "x"),
      textFile("g/pages/.hidden.md", "x"),
    ], () => `id-${++n}`);
    const page = read.notes.find((p) => p.relativePath === "pages/proj___web.md")!;
    expect(page.title).toBe("proj/web");
    expect(page.tagNames).toEqual(["work", "home", "big idea", "x"]);
    expect(page.content).toContain("[[2024-03-07|that day]]");
    expect(page.content).toContain("`[[2024/1/1]]`");
    expect(page.content).toContain("![p](fg-local://id-1)");
    expect(page.content).toContain("![q](assets/gone.png)");
    expect(page.outliner).toBe(true);
    expect(read.notes.find((p) => p.journalDay)).toMatchObject({ title: "2024-03-07", journalDay: "2024-03-07" });
    expect(read.media).toEqual([expect.objectContaining({ id: "id-1", path: "assets/pic.png", mediaType: "image/png" })]);
    expect(read.report).toMatchObject({ pages: 1, journals: 1, assets: 1, ignored: 3, missingAssets: 1, unresolvedRefs: 1 });
    expect(read.report.skipped).toEqual(expect.arrayContaining([
      { path: "journals/2024_02_30.md", reason: "unsupported" }, { path: "pages/empty.md", reason: "empty" },
      { path: "pages/org.org", reason: "org" }, { path: "assets/lonely.png", reason: "unreferenced-asset" },
    ]));
  });
});

describe("folders of an imported note", () => {
  it.each([
    ["a/b/n.md", ["a", "b"]],
    ["./a/../b/n.md", ["a", "b"]],
    ["../../n.md", []],
    ["a//b/./n.md", ["a", "b"]],
  ])("%s goes into %j", (path, folders) => expect(foldersOf(path, false)).toEqual(folders));

  it("a chain deeper than the Desk shows stops at its deepest level", () => {
    expect(foldersOf(`${"d/".repeat(300)}n.md`, false)).toHaveLength(64);
  });
});

describe("tasks CSV", () => {
  it("needs a header and a data row", () => {
    expect(() => importTasksCSV("title,priority\n")).toThrow(CSV_NEEDS_ROWS);
    expect(() => importTasksCSV("title\n , \n\n")).toThrow(CSV_NEEDS_ROWS);
  });

  it("reads fields as papaparse does", () => {
    const text = 'a,"b ""q"", c","multi\nline"\n1,,3\n\n"x",y,z';
    const ours = parseCsv(text).rows.map((r) => r.fields);
    const theirs = Papa.parse<string[]>(text, { skipEmptyLines: "greedy" }).data;
    expect(ours).toEqual(theirs);
    expect(parseCsv(text).rows.map((r) => r.line)).toEqual([1, 3, 5]);
    expect(parseCsv("a,b\r\nc,d\r\n").rows.map((r) => r.fields)).toEqual([["a", "b"], ["c", "d"]]);
  });

  it("matches exact header names before those that contain them", () => {
    expect(matchColumns(["Created Date", "Task Name", "Due Date"])).toMatchObject({ title: 1, dueDate: 2 });
    expect(matchColumns(["Created Date", "Name"])).toMatchObject({ title: 1, dueDate: 0 });
    expect(matchColumns(["foo", "bar"]).title).toBe(0);
  });

  it.each([["P1", 4], ["p2", 3], ["Normal", 2], ["low", 1], ["critical", 4], ["asap", 2], [undefined, 2]])(
    "priority %s is %i", (word, p) => expect(priorityOf(word)).toBe(p));

  it("turns rows into tasks, skipping untitled ones", () => {
    const read = importTasksCSV("Title,Notes,Priority,Due,Tags,Status\nBuy milk,2%,P1,2024-03-07,home; errands|x,done\n,no title,,,,\nCall,,,not a date,,todo\n");
    expect(read.totalRows).toBe(3);
    expect(read.skippedRows).toBe(1);
    expect(read.entries[0]).toEqual({
      task: { title: "Buy milk", description: "2%", priority: 4, dueDate: new Date(2024, 2, 7).toISOString(), completed: true },
      tagNames: ["home", "errands", "x"], completed: true,
    });
    expect(read.entries[1].task).toEqual({ title: "Call", priority: 2, completed: false });
    expect(read.tagNames).toEqual(["home", "errands", "x"]);
  });

  it("holds at most its row limit and stops reading past it", () => {
    const rows = (n: number) => "title\n" + Array.from({ length: n }, (_, i) => `t${i}`).join("\n");
    expect(importTasksCSV(rows(MAX_CSV_TASKS)).entries).toHaveLength(MAX_CSV_TASKS);
    expect(() => importTasksCSV(rows(MAX_CSV_TASKS + 1))).toThrow(CSV_TOO_MANY);
    expect(parseCsv("a\nb\nc\nd", 2)).toMatchObject({ more: true, rows: [{ line: 1 }, { line: 2 }, { line: 3 }] });
  });

  it("reports an unclosed quote with its line", () => {
    expect(importTasksCSV('title\nok\n"broken\nstill').errors).toEqual([{ row: 3, error: "Row 3: a quoted field is not closed" }]);
  });
});

describe("calendar ICS", () => {
  const ics = [
    "BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//t//t//EN",
    "BEGIN:VEVENT", "UID:a", "SUMMARY:Standup", "DTSTART:20240304T090000Z", "DTEND:20240304T091500Z",
    "RRULE:FREQ=WEEKLY;BYDAY=MO", "EXDATE:20240311T090000Z", "CATEGORIES:work,team", "END:VEVENT",
    "BEGIN:VEVENT", "UID:a", "RECURRENCE-ID:20240318T090000Z", "SUMMARY:Standup moved", "DTSTART:20240318T100000Z", "DTEND:20240318T101500Z", "END:VEVENT",
    "BEGIN:VEVENT", "UID:b", "SUMMARY:Holiday", "DTSTART;VALUE=DATE:20240401", "DTEND;VALUE=DATE:20240403", "LOCATION:Beach", "END:VEVENT",
    "BEGIN:VEVENT", "UID:c", "SUMMARY:No start", "END:VEVENT",
    "END:VCALENDAR",
  ].join("\r\n");

  it("masters keep their rule and exclusions; moved occurrences stand alone", () => {
    const read = importCalendarICS(ics);
    expect(read.skipped).toBe(1);
    expect(read.entries).toEqual([
      expect.objectContaining({ title: "Standup", startTime: "2024-03-04T09:00:00.000Z", recurrence: "FREQ=WEEKLY;BYDAY=MO",
        excludeDates: ["2024-03-11"], tagNames: ["work", "team"], allDay: false }),
      expect.objectContaining({ title: "Standup moved", startTime: "2024-03-18T10:00:00.000Z", recurrence: null }),
      expect.objectContaining({ title: "Holiday", allDay: true, startTime: "2024-04-01", endTime: "2024-04-02", location: "Beach" }),
    ]);
  });

  it("refuses text that is no calendar", () => {
    expect(() => importCalendarICS("hello")).toThrow(/not a readable iCalendar file/);
  });
});
