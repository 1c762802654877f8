import { describe, expect, it } from "vitest";
import { formatScript } from "./format";

describe("formatting a script", () => {
  it.each([
    ["spaces, braces and semicolons", "const x=1\nif(x){fg.createTask(\"y\",2)}", "const x = 1;\nif (x) { fg.createTask(\"y\", 2); }"],
    ["indentation of a block, comments kept", "for (const t of fg.tasks) {\n// each\n      console.log(t.title)\n}", "for (const t of fg.tasks) {\n  // each\n  console.log(t.title);\n}"],
    ["text that does not parse is tidied where it can be", "const = ;", "const =;"],
  ])("%s", (_what, source, want) => {
    expect(formatScript(source, 0).text).toBe(want);
  });

  it("keeps the cursor on the same token", () => {
    const source = "const x=1;let yy=x+2";
    const at = source.indexOf("yy");
    const out = formatScript(source, at);
    expect(out.text.slice(out.cursor, out.cursor + 2)).toBe("yy");
    const end = formatScript(source, source.length);
    expect(end.cursor).toBe(end.text.length);
  });
});
