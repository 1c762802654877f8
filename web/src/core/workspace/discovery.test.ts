// Subscription items into the library over the real store engine: the note
// made from an item keeps outside text as text and only web links, the item
// is marked imported once, a vanished item is refused.
import { beforeEach, describe, expect, it } from "vitest";
import type { WorkspaceServices } from "./services";
import { testWorkspace } from "./testing/workspace";
import type { RecordStore } from "../store/records";
import { ITEM_GONE, itemNoteBody } from "./discovery";

const workspace = testWorkspace();
let s: WorkspaceServices;
let store: RecordStore;

beforeEach(async () => {
  ({ s, store } = await workspace.open());
});

describe("subscription items into the library", () => {
  it("makes one note of an item, marks it imported and lists only live records", async () => {
    await store.transaction(async (tx) => {
      await tx.put("subscriptions", { id: "s1", title: "Field notes", kind: "rss", surfaces: ["today"] });
      await tx.put("subscriptions", { id: "s2", title: "Gone", kind: "rss", surfaces: ["today"], deleted: true });
      await tx.put("subscriptionItems", { id: "i1", subscriptionId: "s1", title: "Moss  in\nwinter", url: "https://example.org/moss", summary: "Green all year.", publishedAt: "2027-01-09T08:00:00Z" });
    });
    expect((await s.discovery.subscriptions.list()).map((x) => x.id)).toEqual(["s1"]);
    const id = await s.discovery.items.importAsNote("i1", { profileId: "human" });
    const opened = await s.files.open(id);
    expect(opened?.file.title).toBe("Moss in winter");
    expect(opened?.file.content).toBe("# Moss in winter\n\n<https://example.org/moss>\n\nGreen all year.\n");
    expect((await s.discovery.items.list({ subscriptionId: "s1" }))[0].importedFileId).toBe(id);
    expect(await s.discovery.items.importAsNote("i1", { profileId: "human" })).toBe(id);
    expect((await s.files.list({ format: "markdown" })).filter((f) => f.id === id)).toHaveLength(1);
    await expect(s.discovery.items.importAsNote("nope", { profileId: "human" })).rejects.toThrow(ITEM_GONE);
  });

  it.each([
    ["a script link", { title: "x", url: "javascript:alert(1)", summary: null }, "# x\n"],
    ["HTML and a link in the summary", { title: "x", url: null, summary: "<img src=x onerror=y> [click](javascript:z) ![i](u)" },
      "# x\n\n\\<img src=x onerror=y\\> \\[click\\](javascript:z) \\!\\[i\\](u)\n"],
    ["a title that would make a link", { title: "[a](b)", url: "http://e.test/a>b", summary: null }, "# \\[a\\](b)\n\n<http://e.test/a%3Eb>\n"],
  ])("keeps outside text as text: %s", (_what, it, body) => {
    expect(itemNoteBody(it)).toBe(body);
  });
});
