// The template library over the real store engine: references resolved to
// their Files, only available Markdown notes offered, an entry made into
// the day's page with its variables, a vanished one refused.
import { beforeEach, describe, expect, it } from "vitest";
import type { WorkspaceServices } from "./services";
import { testWorkspace } from "./testing/workspace";
import type { RecordStore } from "../store/records";
import { REFERENCE_UNAVAILABLE, TEMPLATE_REFERENCES } from "./templateLibrary";

const workspace = testWorkspace();
let s: WorkspaceServices;
let store: RecordStore;

beforeEach(async () => {
  ({ s, store } = await workspace.open());
});

const reference = (id: string, fields: Record<string, unknown>) =>
  store.transaction((tx) => tx.put(TEMPLATE_REFERENCES, { id, profileId: "human", name: id, _sync: { v: 1 }, ...fields }));

describe("the template library", () => {
  it("offers the references whose File is an available Markdown note and makes the day's page of one", async () => {
    const morning = await s.files.create({ title: "Morning pages", content: "---\ncategory: daily\ndescription: Three pages\n---\n# {{date}}\n\nWrite.\n", format: "markdown" });
    const sheet = await s.files.create({ title: "Budget", content: "", format: "sheet" });
    const gone = await s.files.create({ title: "Gone", content: "x", format: "markdown" });
    await s.files.trash(String(gone.id));
    await reference("r-morning", { kind: "file", fileId: morning.id });
    await reference("r-sheet", { kind: "file", fileId: sheet.id });
    await reference("r-gone", { kind: "file", fileId: gone.id });
    await reference("r-builtin", { kind: "canonical", sourceId: "not-provisioned" });
    await reference("r-other", { kind: "file", fileId: morning.id, profileId: "work" });

    const entries = await s.templateLibrary.entries({ profileId: "human" });
    expect(entries.map((e) => [e.id, e.title, e.description, e.category])).toEqual([["r-morning", "Morning pages", "Three pages", "daily"]]);

    const page = await s.templateLibrary.bind({ profileId: "human" })
      .instantiate("r-morning", { dailyDate: "2027-01-11", tagIds: [], variables: { date: "Monday, January 11, 2027", title: "" } });
    const opened = await s.files.open(String(page.id));
    expect(opened?.file).toMatchObject({ dailyDate: "2027-01-11", content: "# Monday, January 11, 2027\n\nWrite.\n" });
    await expect(s.templateLibrary.bind({ profileId: "human" }).instantiate("r-sheet", { variables: {} })).rejects.toThrow(REFERENCE_UNAVAILABLE);
  });
});
