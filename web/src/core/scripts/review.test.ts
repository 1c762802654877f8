import { describe, expect, it } from "vitest";
import {
  applyLabel,
  changeLabel,
  characterColumn,
  compileFailure,
  errorPosition,
  previewText,
  stoppedText,
  type ScriptChange,
} from "./review";

describe("review lines", () => {
  it.each<[ScriptChange, string]>([
    [{ kind: "createFile", handle: "f1", title: "Week", content: "", format: "markdown" }, 'note "Week"'],
    [{ kind: "createFile", handle: "f2", title: "Budget", content: "", format: "sheet" }, 'sheet "Budget"'],
    [{ kind: "createTask", handle: "t1", title: "Call", priority: 3 }, 'task "Call" (p3)'],
    [{ kind: "createTask", handle: "t2", title: "Call", priority: null }, 'task "Call"'],
    [{ kind: "completeTask", target: { kind: "task", id: "task-aaaaaaaa-1111" }, title: "Water" }, 'completed task "Water"'],
    [{ kind: "completeTask", target: { kind: "task", id: "task-aaaaaaaa-1111" }, title: null }, 'completed task "task-aaaaaaaa-1111"'],
    [{ kind: "createEvent", handle: "e1", title: "Review", start: "2026-03-16T10:00", end: "2026-03-16T11:00" }, 'event "Review"'],
    [{ kind: "instantiateTemplate", handle: "f3", slot: "weekly", title: "Weekly 11" }, "from template 'weekly': \"Weekly 11\""],
    [{ kind: "addTags", target: { handle: "t1", kind: "task" }, tags: ["plan", "week"] }, "tag @t1 with plan, week"],
    [{ kind: "link", from: { handle: "f1", kind: "file" }, to: { kind: "note", id: "note-dddddddd-4444" } }, "link @f1 ↔ note note-ddd"],
  ])("%j reads %s", (change, label) => {
    expect(changeLabel(change)).toBe(label);
  });

  it("counts in the preview, apply and stop texts", () => {
    expect(previewText(0)).toBe("— this script would make no changes");
    expect(previewText(1)).toBe("— this script would make 1 change, but nothing is applied");
    expect(previewText(3)).toBe("— this script would make 3 changes, but nothing is applied");
    expect([applyLabel(3, 3), applyLabel(2, 3)]).toEqual(["Apply all (3)", "Apply 2 selected"]);
    expect(stoppedText(1, 3, "Task not found.")).toBe(
      "Applied 1 of 3 changes before stopping. Task not found. Review is consumed; inspect existing results before running again.",
    );
  });
});

describe("where an error points", () => {
  it.each([
    ["Line 3, column 5: Unexpected ;", { line: 3, column: 5 }],
    ["TypeError: x is not a function at script:3:5", { line: 3, column: 5 }],
    ["ReferenceError: y is not defined (3:5)", { line: 3, column: 5 }],
    ["TypeError: fg.addTags: @t1 was not created earlier in this run (script:2)", null],
    ["Unknown script error", null],
  ])("%s", (message, at) => {
    expect(errorPosition(message)).toEqual(at);
  });

  it("turns the compiler's 0-based byte columns into 1-based characters", () => {
    // "const b = ;": the compiler says 10.
    expect(characterColumn("const b = ;", 10)).toBe(11);
    // ")" at character 11 lies at byte 12 after "ü".
    expect(characterColumn("const ü = 1);", 12)).toBe(12);
    // An astral character is 4 bytes and 2 units, as the editor counts.
    expect(characterColumn("x('𝔉'));", 8)).toBe(7);
    expect(characterColumn("", 4)).toBe(5);
  });

  it("writes the compile failure", () => {
    expect(
      compileFailure([
        { text: "Unexpected \";\"", location: { line: 1, column: 10, lineText: "const b = ;" } },
        { text: "", location: null },
      ]),
    ).toBe('This script doesn\'t compile.\nLine 1, column 11: Unexpected ";"\nUnknown compile error');
  });
});
