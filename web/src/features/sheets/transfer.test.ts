// What the import takes before reading a byte, and the result texts.
import { describe, expect, it } from "vitest";
import { IMPORT_LIMIT, checkImport, importedName, pagesAddedText } from "./TransferDialog";

describe("import", () => {
  const MiB = 1024 * 1024;
  it.each([
    ["a.csv", 50 * MiB, { kind: "csv" }],
    ["B.XLSX", 10, { kind: "xlsx" }],
    ["big.csv", 51 * MiB, { error: "Spreadsheet input is larger than the 50 MiB import limit." }],
    ["notes.txt", 10, { error: "Choose a .csv or .xlsx file." }],
    ["old.xls", 10, { error: "Choose a .csv or .xlsx file." }],
  ])("%s of %i bytes", (name, size, want) => expect(checkImport({ name, size })).toEqual(want));

  it("limits at exactly 50 MiB", () => expect(checkImport({ name: "x.csv", size: IMPORT_LIMIT + 1 })).toHaveProperty("error"));

  it.each([["Budget 2024.xlsx", "Budget 2024"], [".csv", "Imported Sheet"], ["data.CSV", "data"]])("%s imports as %s", (file, name) =>
    expect(importedName(file)).toBe(name));

  it.each([[1, "Plan", "1 worksheet added to Plan."], [3, "", "3 worksheets added to this Sheet."]])("%i pages into %j", (n, title, text) =>
    expect(pagesAddedText(n, title)).toBe(text));
});
