// Adding a task from the Tasks screen's field: "#name" marks name tags
// (matched by name ignoring case, else created with the palette's next
// colour), a title that is only marks adds nothing, the priority defaults
// to low. Today's quick add keeps rules of its own.
import { tagMarks } from "../../core/tasks/marks";
import type { TaskInput } from "../../core/workspace/tasks";
import type { TagRecord } from "../../core/model/records";

export const TAG_CREATION_FAILED = "Tag creation failed";
export const DEFAULT_PRIORITY = 1;

export interface QuickAddChoice {
  text: string;
  priority?: number;
  tagIds?: string[];
  dueDate?: string | null;
  description?: string;
  recurrence?: string | null;
  listId?: string | null;
  profileId: string;
}

export interface TagSource {
  list(query: { profileId: string }): Promise<TagRecord[]>;
  create(input: { name: string; profileId: string }): Promise<TagRecord>;
}

// Whether the text leaves a title once the marks are out; a text that does
// not adds nothing (the field shakes).
export const quickAddHasTitle = (text: string): boolean => tagMarks(text).rest !== "";

// The task to create, or null when the title is empty once the marks are
// out. A tag that cannot be created stops the add.
export async function quickAddInput(choice: QuickAddChoice, tags: TagSource): Promise<TaskInput | null> {
  const { rest, names } = tagMarks(choice.text);
  if (!rest) return null;
  const ids: string[] = [];
  if (names.length) {
    const known = await tags.list({ profileId: choice.profileId });
    for (const name of names) {
      const same = known.find((t) => t.name.toLowerCase() === name.toLowerCase());
      if (same) { ids.push(same.id); continue; }
      try {
        const made = await tags.create({ name, profileId: choice.profileId });
        known.push(made);
        ids.push(made.id);
      } catch (e) {
        throw new Error(TAG_CREATION_FAILED, { cause: e });
      }
    }
  }
  return {
    title: rest,
    priority: choice.priority ?? DEFAULT_PRIORITY,
    tagIds: [...new Set([...ids, ...(choice.tagIds ?? [])])],
    dueDate: choice.dueDate ?? null,
    description: choice.description ?? "",
    recurrence: choice.recurrence ?? null,
    listId: choice.listId ?? null,
    profileId: choice.profileId,
  };
}
