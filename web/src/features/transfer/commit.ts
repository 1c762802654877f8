// Writing a confirmed preview: one item at a time, in order, the count
// after each; a failure stops at that item, and a retry starts again at it.
import type { Placement } from "../../core/workspace/placement";
import type { GraphMedia } from "./readers/logseq";
import type { NoteItem, Preview, PreviewItem } from "./preview";

export interface DailyPage {
  format: string;
  content: string;
  tagIds: string[];
  // Writes the merged text and tags back.
  save(changes: { content: string; tagIds: string[] }): Promise<void>;
}

export interface ImportTargets {
  placement: Placement;
  createNote(input: {
    title: string; content: string; format: "markdown"; folderId: string | null; tagIds: string[]; titleLocked: true;
    outliner: boolean; dailyDate?: string;
  }): Promise<unknown>;
  daily(day: string): Promise<DailyPage | null>;
  createTask(input: { title: string; description?: string; priority: number; dueDate?: string; completed: boolean; tagIds: string[] }): Promise<unknown>;
  createEvent(input: {
    title: string; startTime: string; endTime: string; allDay: boolean; recurrence: string | null; timezone: string | null;
    excludeDates: string[]; color: string | null; location: string | null; description: string | null; tagIds: string[];
  }): Promise<unknown>;
  // Absent where attachments have no store.
  attachMedia?(media: GraphMedia, bytes: Uint8Array): Promise<void>;
}

export interface JournalCounts {
  created: number;
  merged: number;
  skipped: { day: string; reason: string }[];
}

export interface CommitState {
  // The next item to write; after a failure, the failed one.
  next: number;
  journals: JournalCounts;
  attached: Set<string>;
  failure: { index: number; message: string } | null;
  finished: boolean;
}

export const ATTACHMENT_GONE = "An attachment in this import is no longer available. Start the import again.";
export const NO_ATTACHMENTS = "Attachments cannot be saved right now.";
export const ALREADY_RUNNING = "Import is already running.";

export function newCommitState(): CommitState {
  return { next: 0, journals: { created: 0, merged: 0, skipped: [] }, attached: new Set(), failure: null, finished: false };
}

// The text a journal adds to a day that already has some.
export function appendJournal(existing: string, journal: string): string {
  const kept = existing.replace(/\s+$/, "");
  return kept === "" ? journal : `${kept}\n\n---\n\n${journal}`;
}

// Whether the day already holds this journal: as its whole text, or as a
// part appended after a separator. Importing a graph twice must not add it
// twice.
export function holdsJournal(existing: string, journal: string): boolean {
  const body = journal.replace(/\s+$/, "");
  if (body === "") return true;
  const text = existing.replace(/\s+$/, "");
  return text === body || text.split("\n\n---\n\n").some((part) => part.replace(/\s+$/, "") === body);
}

async function attach(item: NoteItem, preview: Preview, targets: ImportTargets, state: CommitState) {
  for (const id of item.mediaIds ?? []) {
    if (state.attached.has(id)) continue;
    const media = preview.media?.find((m) => m.id === id);
    if (!media) throw new Error(ATTACHMENT_GONE);
    if (!targets.attachMedia) throw new Error(NO_ATTACHMENTS);
    let bytes: Uint8Array;
    try {
      bytes = await media.file.bytes();
    } catch {
      throw new Error(ATTACHMENT_GONE);
    }
    await targets.attachMedia(media, bytes);
    state.attached.add(id);
  }
}

async function writeJournal(item: NoteItem & { daily: string }, tagIds: string[], targets: ImportTargets, state: CommitState) {
  const content = item.input.content;
  const page = await targets.daily(item.daily);
  if (!page) {
    await targets.createNote({
      title: item.title, content, format: "markdown", folderId: null, tagIds, titleLocked: true, outliner: !!item.input.outliner,
      dailyDate: item.daily,
    });
    state.journals.created++;
    return;
  }
  if (page.format !== "markdown") {
    state.journals.skipped.push({ day: item.daily, reason: `the existing daily note is a ${page.format} File, not Markdown` });
    return;
  }
  if (holdsJournal(page.content, content)) {
    state.journals.skipped.push({ day: item.daily, reason: "that day's note already holds it" });
    return;
  }
  const merged = [...page.tagIds, ...tagIds.filter((t) => !page.tagIds.includes(t))];
  await page.save({ content: appendJournal(page.content, content), tagIds: merged });
  state.journals.merged++;
}

async function writeItem(item: PreviewItem, preview: Preview, targets: ImportTargets, state: CommitState) {
  const tagIds = await targets.placement.tagIdsFor(item.tagNames);
  if (item.kind === "note") {
    await attach(item, preview, targets, state);
    if (item.daily) return writeJournal(item as NoteItem & { daily: string }, tagIds, targets, state);
    const folderId = await targets.placement.folderFor(item.folders);
    await targets.createNote({
      title: item.title, content: item.input.content, format: "markdown", folderId, tagIds, titleLocked: true,
      outliner: !!item.input.outliner,
    });
  } else if (item.kind === "task") {
    await targets.createTask({ ...item.input, tagIds });
  } else {
    const { tagNames: _names, ...event } = item.input;
    await targets.createEvent({ ...event, tagIds });
  }
}

// Runs from state.next to the end, or to the first failure; `alive` is
// asked before each item so a left screen stops between items.
export async function runCommit(
  preview: Preview,
  targets: ImportTargets,
  state: CommitState,
  onProgress: (done: number) => void,
  alive: () => boolean = () => true,
): Promise<CommitState> {
  state.failure = null;
  while (state.next < preview.items.length) {
    if (!alive()) return state;
    const index = state.next;
    try {
      await writeItem(preview.items[index], preview, targets, state);
    } catch (e) {
      state.failure = { index, message: e instanceof Error ? e.message : String(e) };
      return state;
    }
    state.next = index + 1;
    onProgress(state.next);
  }
  state.finished = true;
  return state;
}
