// What Oru reads from Files at the start of a conversation besides its
// engine's prompt: the system prompt as the user edited it, and the notes
// the user gave it at wake, each while the user still lets Oru read it.
import type { FilesService } from "../../core/workspace/files";
import { displayTitle } from "../../core/model/fileKinds";
import type { Rec } from "../../core/model/records";
import { WAKE_GUIDANCE_ID } from "../../core/data/oru/runtimeFiles";

// Each given note, and all of them together, up to this many characters.
const NOTE_LIMIT = 8_000;
const ALL_LIMIT = 24_000;
export const GIVEN_LEAD = "Notes the user gave you to read at the start of every conversation:";

const live = (f: Rec | undefined): f is Rec => !!f && !f.trashedAt && !f.deleted;

// A note of the user's own, in Markdown: the kind that can be given.
export const givable = (f: Rec) => (f.profileId ?? "human") === "human" && (f.format ?? "markdown") === "markdown";
// Kept from Oru: its access turned off.
export const hiddenFromOru = (f: Rec) => f.oruAccess === false;

export async function readRuntimeText(files: Pick<FilesService, "open">, id: string): Promise<string | null> {
  const opened = await files.open(id).catch(() => null);
  const f = opened?.file as Rec | undefined;
  return live(f) && typeof f.content === "string" && f.content.trim() ? f.content : null;
}

export async function givenNotesSection(files: Pick<FilesService, "open">, ids: readonly string[]): Promise<string | null> {
  const parts: string[] = [];
  let left = ALL_LIMIT;
  for (const id of ids) {
    if (left <= 0) break;
    const f = (await files.open(id).catch(() => null))?.file as Rec | undefined;
    if (!live(f) || !givable(f) || hiddenFromOru(f) || typeof f.content !== "string") continue;
    const body = f.content.slice(0, Math.min(NOTE_LIMIT, left));
    left -= body.length;
    parts.push(`## ${displayTitle(f)}\n${body}`);
  }
  return parts.length ? `${GIVEN_LEAD}\n\n${parts.join("\n\n")}` : null;
}

// What a Fern's woken request tells the model besides the rest of its
// prompt: that it woke on its schedule, its notes to self and the app's
// wake guidance, as the engine reads them for the slot.
export interface WakeReader {
  wakeReading(state: { slot: string }, options: object, notes: string | null, guidance: string | null):
    { wake: true; notesToSelf?: string; wakeGuidance?: string };
}
export async function wakeContext(engine: WakeReader, files: Pick<FilesService, "open">, slot: string, notes: string | null) {
  const { wake, notesToSelf, wakeGuidance } = engine.wakeReading({ slot }, {}, notes, await readRuntimeText(files, WAKE_GUIDANCE_ID));
  return { wake, notesToSelf: notesToSelf ?? null, wakeGuidance: wakeGuidance ?? null };
}
