// The suggestion rules for a row made into a task or an event, the row link
// identity, and the delete-with-links text.
import { describe, expect, it } from "vitest";
import type { Column, Row } from "./model";
import {
  deleteLinkedRowsText, endAfter, normaliseName, openLinkedHref, priorityOf, readRowLink, rowLinkIdentity, rowLinkInput,
  suggestEvent, suggestTask, timeOf,
} from "./rowActions";

function ctx(columns: Column[], cells: Row["cells"], number = 1) {
  return { columns, row: { id: "r", cells }, number, text: (c: Column) => (cells[c.id] === undefined ? "" : String(cells[c.id])) };
}
const col = (id: string, name: string, type?: Column["type"], extra: Partial<Column> = {}): Column => ({ id, name, type, ...extra });

describe("columns chosen for fields (a row setup's or the person's)", () => {
  const columns = [col("t", "Title"), col("w", "What"), col("d", "Due", "date"), col("e", "Ends", "date")];
  const cells = { t: "Suggested", w: "Chosen", d: "2024-01-02", e: "2024-03-04" };
  it.each([
    ["nothing chosen: the rules", undefined, ["Suggested", "2024-01-02"]],
    ["a chosen column wins", { title: "w", dueDate: "e" }, ["Chosen", "2024-03-04"]],
    ["no column: the field's default", { title: "", dueDate: "" }, ["Row 1", null]],
    ["a column gone: the default", { title: "zz" }, ["Row 1", "2024-01-02"]],
  ])("%s", (_, chosen, [title, due]) => {
    const t = suggestTask(ctx(columns, cells), chosen);
    expect([t.title, t.dueDate]).toEqual([title, due]);
  });
});

describe("task suggestions", () => {
  it.each([
    ["  Due-Date!! ", "due date"],
    ["ALL_day", "all day"],
    ["Ünïcode name", "n code name"],
  ])("normalises %j as %j", (name, want) => expect(normaliseName(name)).toBe(want));

  it("takes the named title column of a fitting type, else the first fitting one, else Row n", () => {
    expect(suggestTask(ctx([col("a", "Notes"), col("b", "Task")], { a: "n", b: "Buy milk" })).title).toBe("Buy milk");
    expect(suggestTask(ctx([col("a", "Count", "number"), col("b", "Name", "number"), col("c", "What")], { c: "Call" })).title).toBe("Call");
    expect(suggestTask(ctx([col("a", "Name")], {}, 4)).title).toBe("Row 4");
  });

  it("writes the description column, then up to six other non-empty cells, not tags or people", () => {
    const columns = [col("t", "Title"), col("d", "Details"), col("g", "Tags", "tags"), col("p", "Who", "person"),
      ...[1, 2, 3, 4, 5, 6, 7].map((n) => col(`x${n}`, `X${n}`))];
    const cells: Row["cells"] = { t: "T", d: "Long story", g: ["a"], p: ["Ann"], x1: "1", x2: "", x3: "3", x4: "4", x5: "5", x6: "6", x7: "7" };
    expect(suggestTask(ctx(columns, { ...cells, x8: "8" })).description).toBe("Long story\n\nX1: 1\nX3: 3\nX4: 4\nX5: 5\nX6: 6\nX7: 7");
  });

  it.each([
    [col("d", "due-date", "date"), "2024-05-01", "2024-05-01"],
    [col("d", "due-date", "text"), "2024-05-01", null],
    [col("d", "Deadline", "date"), "2024-02-30", null],
    [col("d", "Overdue", "date"), "2024-05-01", null],
  ])("due date from %o holding %s", (column, value, want) => expect(suggestTask(ctx([column], { d: value })).dueDate).toBe(want));

  it.each([
    ["High", 3], ["urgent", 4], ["7", 4], ["abc", 1], ["Infinity", 1], ["2.5", 3], ["0", 1], ["", 1], [2, 2], [-3, 1],
  ])("priority %j is %i", (value, want) => expect(priorityOf(value)).toBe(want));

  it("reads priority from a select column's label", () => {
    const select = col("p", "Priority", "select", { options: [{ id: "o", label: "Medium" }] });
    const c = ctx([select], { p: "o" });
    c.text = () => "Medium";
    expect(suggestTask(c).priority).toBe(2);
  });
});

describe("event suggestions", () => {
  const today = "2025-01-02";
  it.each([
    ["9:00", "", "09:00", "10:00"],
    ["25:99", "", "09:00", "10:00"],
    ["14:30", "", "14:30", "15:30"],
    ["23:30", "", "23:30", "23:59"],
    ["08:00", "12:15", "08:00", "12:15"],
    ["08:00", "24:00", "08:00", "09:00"],
  ])("start %j and end %j give %s to %s", (start, end, s, e) => {
    const got = suggestEvent(ctx([col("s", "Start time"), col("e", "Ends at")], { s: start, e: end }), today);
    expect([got.start, got.end]).toEqual([s, e]);
  });

  it("takes the date, place, people and all day from their columns", () => {
    const columns = [col("n", "Event"), col("d", "When", "date"), col("l", "Where"), col("a", "All-day", "checkbox"), col("p", "Guests", "person")];
    const got = suggestEvent(ctx(columns, { n: "Fair", d: "3/4/2025", l: "Hall", a: true, p: ["Ann", "Bo"] }), today);
    expect(got).toMatchObject({ title: "Fair", date: "2025-03-04", location: "Hall", allDay: true, start: "00:00", end: "23:59", participants: ["Ann", "Bo"] });
    expect(suggestEvent(ctx(columns, { a: "All Day" }), today)).toMatchObject({ allDay: true, date: today });
    expect(suggestEvent(ctx(columns, { a: "nope" }), today).allDay).toBe(false);
  });

  it.each([["00:00", true], ["23:59", true], ["24:00", false], ["9:00", false], ["12:60", false]])("time %s is %s", (t, ok) =>
    expect(timeOf(t) !== undefined).toBe(ok));
  it("ends an hour after the start, at most 23:59", () => expect([endAfter("09:45"), endAfter("23:00")]).toEqual(["10:45", "23:59"]));
});

describe("row link identity", () => {
  it("encodes each id and reads back only a link of the exact form", () => {
    const ident = rowLinkIdentity("f:1", "p%2", "r 3", "task");
    expect(ident).toEqual({
      id: "link-sheet-row:f%3A1:p%252:r%203:task", sourceAnchor: "sheet-row:p%252:r%203",
      targetId: "task-sheet-row:f%3A1:p%252:r%203", edgeType: "task-link",
    });
    const { id, input } = rowLinkInput("f:1", "p%2", "r 3", "task", { title: "c1" }, "human");
    const link = { id, ...input };
    expect(readRowLink(link, "f:1")).toEqual({ kind: "task", pageId: "p%2", rowId: "r 3", targetId: ident.targetId, linkId: id });
    expect(readRowLink({ ...link, edgeType: "event-link" }, "f:1")).toBeNull();
    expect(readRowLink({ ...link, sourceAnchor: "sheet-row:x" }, "f:1")).toBeNull();
    expect(readRowLink(link, "other")).toBeNull();
    expect(readRowLink({ ...link, metadata: {} }, "f:1")).toBeNull();
    expect(openLinkedHref("task", ident.targetId)).toBe("/tasks?open=task-sheet-row%3Af%253A1%3Ap%25252%3Ar%25203");
  });
});

describe("deleting linked rows", () => {
  it.each([
    [1, 1, 0, "Deleting this row will move 1 linked Task to Trash unless another local link still owns the item."],
    [2, 2, 1, "Deleting these rows will move 2 linked Tasks and 1 linked Event to Trash unless another local link still owns the item."],
    [3, 0, 3, "Deleting these rows will move 3 linked Events to Trash unless another local link still owns the item."],
  ])("%i rows, %i tasks, %i events", (rows, tasks, events, text) => expect(deleteLinkedRowsText(rows, tasks, events)).toBe(text));
});
