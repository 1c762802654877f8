// @vitest-environment jsdom
import Papa from "papaparse";
import { describe, expect, it } from "vitest";
import { browserConverters, csvCell, escapeMarkdownTitle, exportNotes, exportTasksCsv, TASKS_HEADER } from "./exports";

const today = new Date(2024, 5, 9);

describe("notes export", () => {
  it("one note alone, named after its title; several under escaped headings", async () => {
    const one = await exportNotes([{ title: "Plan", content: "body" }], "markdown", browserConverters, today);
    expect(one).toEqual({ name: "Plan.md", type: "text/markdown", text: "body" });
    const many = await exportNotes([{ title: "A #1\nnext", content: "a" }, { title: "B", content: "b" }], "markdown", browserConverters, today);
    expect(many.name).toBe("ferngrove-notes-2024-06-09.md");
    expect(many.text).toBe("# A \\#1 next\n\na\n\n---\n\n# B\n\nb");
    expect(escapeMarkdownTitle("*x*_[y]")).toBe("\\*x\\*\\_\\[y\\]");
  });

  it("HTML escapes its title and sanitises its body", async () => {
    const file = await exportNotes(
      [{ title: "</title><script>alert(1)</script>", content: "Hi <img src=x onerror=alert(2)> <script>alert(3)</script> [l](javascript:alert(4)) **b**" }],
      "html", browserConverters, today);
    expect(file.type).toBe("text/html");
    expect(file.text).toContain("<title>&lt;/title&gt;&lt;script&gt;alert(1)&lt;/script&gt;</title>");
    const body = file.text.slice(file.text.indexOf("<body>"));
    expect(body).not.toMatch(/onerror|<script|javascript:/);
    expect(body).toContain("<strong>b</strong>");
  });

  it("HTML loads and sends nothing when opened", async () => {
    const file = await exportNotes([{ title: "T", content: [
      "<style>body{background:url(https://track.example/s.png)}</style>",
      "<form action=\"https://collect.example/\"><input name=q><button>Go</button></form>",
      "<p style=\"background:url(https://track.example/p.png)\">styled</p>",
      "![a cat](https://img.example/cat.png) ![dot](data:image/png;base64,iVBORw0KGgo=)",
      "<img src=\"https://img.example/x.png\" srcset=\"https://img.example/2x.png 2x\">",
    ].join("\n\n") }], "html", browserConverters, today);
    const body = file.text.slice(file.text.indexOf("<body>"));
    expect(body).not.toMatch(/<style|<form|<input|<button|action=|style=|srcset|url\(/);
    expect(body).not.toMatch(/<img[^>]+src="https?:/);
    expect(body).toContain('<a href="https://img.example/cat.png">a cat</a>');
    expect(body).toMatch(/<img[^>]+src="data:image\/png;base64,iVBORw0KGgo="/);
    expect(body).toContain("styled");
    expect(file.text).toContain(`content="default-src 'none'; img-src data:; style-src 'unsafe-inline'"`);
  });

  it("text drops the markup", async () => {
    const file = await exportNotes([{ title: "T", content: "# Head\n\nSome **bold** [link](https://x.y)\n\n- one\n- two" }], "plaintext", browserConverters, today);
    expect(file).toMatchObject({ name: "T.txt", type: "text/plain" });
    expect(file.text).toBe("Head\n\nSome bold link\n\none\ntwo");
  });

  it("nothing selected is refused", async () => {
    await expect(exportNotes([], "markdown", browserConverters)).rejects.toThrow("Select at least one note to export.");
  });
});

describe("tasks CSV export", () => {
  const tags = [{ id: "t1", name: "home" }, { id: "t2", name: "a,b" }];
  const tasks = [
    { id: "p", title: "Parent, with comma", priority: 4, completed: false, createdAt: "2024-06-01T10:00:00.000Z", tagIds: ["t1", "t2"] },
    { id: "c", title: "=HYPERLINK(\"x\")", description: "say \"hi\"\nthen go", priority: 1, completed: true, parentId: "p",
      dueDate: new Date(2024, 5, 10).toISOString(), completedAt: "2024-06-02T10:00:00.000Z", tagIds: [] },
    { id: "gone", title: "archived", archived: true },
    { id: "odd", title: "@cmd", priority: 9, completed: false },
  ];

  it("writes the header, words and days, quoting and neutralising cells; papaparse reads it back", () => {
    const file = exportTasksCsv(tasks, tags, { includeCompleted: true }, today);
    expect(file).toMatchObject({ name: "ferngrove-tasks-2024-06-09.csv", type: "text/csv" });
    const rows = Papa.parse<string[]>(file.text).data;
    expect(rows[0].join(",")).toBe(TASKS_HEADER);
    expect(rows.slice(1)).toEqual([
      ["Parent, with comma", "", "todo", "urgent", "", "home;a,b", "", expect.stringMatching(/^2024-06-0[12]$/), ""],
      ["'=HYPERLINK(\"x\")", "say \"hi\"\nthen go", "done", "low", "2024-06-10", "", "Parent, with comma", "", expect.stringMatching(/^2024-06-0[23]$/)],
      ["'@cmd", "", "todo", "medium", "", "", "", "", ""],
    ]);
    expect(file.text.split("\n")[1].startsWith('"Parent, with comma"')).toBe(true);
  });

  it("leaves completed tasks out when asked", () => {
    const rows = exportTasksCsv(tasks, tags, { includeCompleted: false }, today).text.split("\n");
    expect(rows).toHaveLength(3);
  });

  it.each([["=1+2", "'=1+2"], ["+x", "'+x"], ["-1", "'-1"], ["@a", "'@a"], ["plain", "plain"], ["a,b", '"a,b"']])(
    "cell %j is %j", (v, out) => expect(csvCell(v)).toBe(out));
});
