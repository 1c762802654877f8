// Discover's rules: digest titles and slot labels under a schedule, item
// ages at their boundaries, and the exact Markdown of a story saved as a
// note or bookmarked onto today's journal page (over the real store
// engine), where outside text stays text and only web links are written.
import { describe, expect, it } from "vitest";
import { testWorkspace } from "../../core/workspace/testing/workspace";
import type { Story } from "../../core/workspace/discovery";
import { currentSlot, digestDay, digestTitle, itemAge, slotLabel, slotNote, type Schedule } from "./digest";
import { bookmarkBlock, storyNoteBody } from "./markdown";
import { BOOKMARKED, NO_JOURNAL, bookmarkToToday, saveAsNote } from "./save";

const SCHEDULE: Schedule = { morning: { startHour: 7 }, afternoon: { startHour: 12 }, evening: { startHour: 18 } };

describe("the digest's day", () => {
  it.each([
    ["2026-12-13", "morning", "What happened while you slept"],
    ["2026-12-14", "afternoon", "The good stuff"],
    ["2026-12-17", "evening", "Wind-down reads"],
    ["2027-01-01", "evening", "Before you sign off"],
  ] as const)("%s %s is titled %s", (date, slot, title) => {
    expect(digestTitle(date, slot)).toBe(title);
  });

  it("labels slots from where the day is, under the schedule", () => {
    expect([6, 7, 11, 12, 18, 23].map((h) => currentSlot(h, SCHEDULE))).toEqual(["evening", "morning", "morning", "afternoon", "evening", "evening"]);
    expect((["morning", "afternoon", "evening"] as const).map((s) => slotLabel(s, "afternoon", SCHEDULE))).toEqual(["Ended 12 PM", "Now", "From 6 PM"]);
    expect(slotLabel("evening", "evening", SCHEDULE)).toBe("Now");
    expect(slotLabel("afternoon", "evening", SCHEDULE, "24h")).toBe("Ended 18:00");
    expect(slotNote("morning", "afternoon", SCHEDULE)).toBe("This was your morning briefing");
    expect(slotNote("evening", "afternoon", SCHEDULE)).toBe("Your evening briefing will be ready at 6 PM");
    expect(slotNote("afternoon", "afternoon", SCHEDULE)).toBeNull();
    expect(digestDay(new Date(2026, 11, 13, 6, 59), SCHEDULE)).toEqual({ date: "2026-12-12", label: "Yesterday" });
    expect(digestDay(new Date(2026, 11, 13, 7, 0), SCHEDULE)).toEqual({ date: "2026-12-13", label: "Today" });
  });

  it.each([
    [59, "just now"], [60, "1m ago"], [59 * 60 + 59, "59m ago"], [3600, "1h ago"],
    [23 * 3600 + 3599, "23h ago"], [24 * 3600, "1d ago"], [-30, "just now"],
  ])("an item %i s old reads %s", (seconds, age) => {
    const now = Date.parse("2026-12-13T12:00:00.000Z");
    expect(itemAge(new Date(now - seconds * 1000).toISOString(), now)).toBe(age);
  });
});

const STORY: Story = {
  title: "Cats & dogs [agree]", summary: "Both sides call it *fair* <b>now</b>.", url: "https://www.news.example/cats?x=(1)",
  imageUrl: "https://images.example/cats.jpg",
  sources: [{ adapter: "news", name: "Daily Wire", url: "https://www.news.example/cats?x=(1)" }, { adapter: "rss", name: "Hill & Dale", url: "https://gazette.example/c" }],
};
const SAVED_ON = new Date(2026, 11, 13, 9, 0);

describe("a story's Markdown", () => {
  it("as a note: title, summary, image, source, the other sources and the day it was saved", () => {
    expect(storyNoteBody(STORY, SAVED_ON)).toBe([
      "# Cats \\& dogs \\[agree\\]", "",
      "Both sides call it \\*fair\\* \\<b\\>now\\</b\\>.", "",
      "![](https://images.example/cats.jpg)", "",
      "**Source:** [news.example](https://www.news.example/cats?x=%281%29)", "",
      "**Also on:**", "- [Hill \\& Dale](https://gazette.example/c)", "",
      "---", "*Saved from Discover on December 13, 2026*", "",
    ].join("\n"));
  });

  it("with one source has no other sources; links and images that are not web addresses are left out", () => {
    const body = storyNoteBody({ ...STORY, imageUrl: "javascript:alert(1)", sources: STORY.sources.slice(0, 1) }, SAVED_ON);
    expect(body).not.toContain("Also on");
    expect(body).not.toContain("![]");
    const bad = storyNoteBody({ ...STORY, url: "javascript:alert(1)", imageUrl: null, sources: [{ adapter: "x", name: "X](javascript:y)", url: "data:x" }] }, SAVED_ON);
    expect(bad).not.toMatch(/javascript:|data:|\*\*Source/);
  });

  it("as a bookmark: heading, summary, the link and the sources joined", () => {
    expect(bookmarkBlock(STORY)).toBe([
      "### Cats \\& dogs \\[agree\\]", "",
      "Both sides call it \\*fair\\* \\<b\\>now\\</b\\>.", "",
      "[Read more →](https://www.news.example/cats?x=%281%29)", "",
      "*via [Daily Wire](https://www.news.example/cats?x=%281%29) · [Hill \\& Dale](https://gazette.example/c)*",
    ].join("\n"));
  });
});

describe("saving a story", () => {
  const workspace = testWorkspace();
  const day = "2026-12-13";
  const one = { ...STORY, sources: STORY.sources.slice(0, 1) };

  it("bookmarks onto an empty page and after a rule onto one with text", async () => {
    const { s } = await workspace.open();
    const page = await s.files.create({ title: "December 13", content: "", dailyDate: day, profileId: "human" });
    const first = await bookmarkToToday(s.files, one, "human", SAVED_ON);
    expect(first).toMatchObject({ kind: "bookmark", fileId: String(page.id), message: BOOKMARKED });
    expect((await s.files.open(String(page.id)))?.file.content).toBe(`${bookmarkBlock(one)}\n`);
    const other = { ...one, title: "Second", summary: "" };
    await bookmarkToToday(s.files, other, "human", SAVED_ON);
    expect((await s.files.open(String(page.id)))?.file.content).toBe(`${bookmarkBlock(one)}\n\n---\n\n${bookmarkBlock(other)}\n`);
  });

  it("without a journal page today saves a note instead, titled with the story's title", async () => {
    const { s } = await workspace.open();
    const saved = await bookmarkToToday(s.files, one, "human", SAVED_ON);
    expect(saved).toMatchObject({ kind: "note", message: NO_JOURNAL });
    const note = await s.files.open(saved.fileId);
    expect(note?.file.title).toBe("Cats & dogs [agree]");
    expect(note?.file.content).toBe(storyNoteBody(one, SAVED_ON));
    expect((await saveAsNote(s.files, one, "human", SAVED_ON)).message).toBe("Saved as new note");
  });
});
