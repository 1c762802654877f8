// Saving a story: as a note of its own, or as a bookmark at the end of
// today's journal page (a note when today has none yet). Answers what was
// made and the line to show.
import type { FilesService } from "../../core/workspace/files";
import type { SavedStory, Story } from "../../core/workspace/discovery";
import { dayKey } from "./digest";
import { bookmarkBlock, storyNoteBody, withBookmark } from "./markdown";

export const SAVED_AS_NOTE = "Saved as new note";
export const BOOKMARKED = "Bookmarked to daily note";
export const NO_JOURNAL = "No journal today yet — saved as new note";
export const JOURNAL_UNOPENABLE = "Today’s journal could not be opened on this device.";
export const SAVE_FAILED = "Could not save this story.";

export type Saved = SavedStory & { message: string };

type Files = Pick<FilesService, "create" | "getDaily" | "open" | "save">;

export async function saveAsNote(files: Files, story: Story, profileId: string, now: Date): Promise<Saved> {
  const note = await files.create({ title: story.title.replace(/\s+/g, " ").trim() || "Untitled", content: storyNoteBody(story, now), format: "markdown", profileId });
  return { kind: "note", fileId: String(note.id), message: SAVED_AS_NOTE };
}

export async function bookmarkToToday(files: Files, story: Story, profileId: string, now: Date): Promise<Saved> {
  const daily = await files.getDaily(profileId, dayKey(now));
  if (!daily) return { ...(await saveAsNote(files, story, profileId, now)), message: NO_JOURNAL };
  let opened;
  try { opened = await files.open(String(daily.id)); } catch { opened = null; }
  if (!opened) throw new Error(JOURNAL_UNOPENABLE);
  const content = typeof opened.file.content === "string" ? opened.file.content : "";
  await files.save(opened, { content: withBookmark(content, bookmarkBlock(story)) });
  return { kind: "bookmark", fileId: String(daily.id), message: BOOKMARKED };
}
