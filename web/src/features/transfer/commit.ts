// Writing a confirmed preview: one item at a time, in order, the count
// after each; a failure stops at that item, and a retry starts again at it
// (or, when the user leaves it out, after it).
import type { Placement } from "../../core/workspace/placement";
import type { GraphMedia } from "./readers/logseq";
import type { EventItem, NoteItem, Preview, PreviewItem } from "./preview";
import type { ImportedEvent } from "./readers/ics";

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
  // A batch of a calendar's events in one transaction; known ones (by uid)
  // are updated, so importing a file again does not double it.
  importEvents(events: EventImport[]): Promise<EventImportResult>;
  // Absent where attachments have no store.
  attachMedia?(media: GraphMedia, bytes: Uint8Array): Promise<void>;
}

export type EventImport = Omit<ImportedEvent, "tagNames"> & { tagIds: string[] };

export interface EventImportResult {
  created: number;
  updated: number;
  unchanged: number;
  skipped: { uid: string; title: string; reason: string }[];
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
  events: EventImportResult;
  attached: Set<string>;
  failure: { index: number; message: string } | null;
  // Items the user chose to leave out after they failed, with why.
  skippedItems: { title: string; reason: string }[];
  finished: boolean;
}

export const ATTACHMENT_GONE = "An attachment in this import is no longer available. Start the import again.";
export const NO_ATTACHMENTS = "Attachments cannot be saved right now.";
export const ALREADY_RUNNING = "Import is already running.";

export function newCommitState(): CommitState {
  return {
    next: 0, journals: { created: 0, merged: 0, skipped: [] }, events: { created: 0, updated: 0, unchanged: 0, skipped: [] },
    attached: new Set(), failure: null, skippedItems: [], finished: false,
  };
}

// A refusal of the workspace reads by its explanation, not its code:
// "v2_task_title_too_long: at most 1000 bytes" → "refused: at most 1000 bytes".
export function failureText(e: unknown): string {
  const message = e instanceof Error ? e.message : String(e);
  const coded = /^v2_[A-Za-z0-9_]+(?::\s*([\s\S]*))?$/.exec(message);
  if (!coded) return message;
  return coded[1] ? `The workspace refused this item: ${coded[1]}.` : "The workspace refused this item.";
}

// Whether the failed item can be left out and the rest written: one item
// of notes or tasks can; a calendar's step is a whole batch, whose events
// the store already skips one by one with their reasons.
export const canSkipFailed = (preview: Preview, state: CommitState) => !!state.failure && preview.kind !== "calendar";

// Leaves the failed item out, keeping its reason for the summary; the next
// run starts after it.
export function skipFailed(preview: Preview, state: CommitState): void {
  if (!state.failure || !canSkipFailed(preview, state)) return;
  const item = preview.items[state.failure.index];
  state.skippedItems.push({ title: item?.title ?? "", reason: state.failure.message });
  state.next = state.failure.index + 1;
  state.failure = null;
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
  }
}

// Events per transaction: a calendar of thousands goes in a few steps, each
// shown, and a retry starts again at the step that failed.
export const EVENT_BATCH = 500;

async function writeEvents(items: EventItem[], targets: ImportTargets, state: CommitState) {
  const batch: EventImport[] = [];
  for (const item of items) {
    const { tagNames, ...event } = item.input;
    batch.push({ ...event, tagIds: await targets.placement.tagIdsFor(tagNames) });
  }
  const r = await targets.importEvents(batch);
  state.events.created += r.created;
  state.events.updated += r.updated;
  state.events.unchanged += r.unchanged;
  state.events.skipped.push(...r.skipped);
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
    const step = preview.kind === "calendar" ? Math.min(EVENT_BATCH, preview.items.length - index) : 1;
    try {
      if (preview.kind === "calendar") await writeEvents(preview.items.slice(index, index + step) as EventItem[], targets, state);
      else await writeItem(preview.items[index], preview, targets, state);
    } catch (e) {
      state.failure = { index, message: failureText(e) };
      return state;
    }
    state.next = index + step;
    onProgress(state.next);
  }
  state.finished = true;
  return state;
}
