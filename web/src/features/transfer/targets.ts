// The import's targets over the workspace services.
import { PERSONAL_TAG } from "../../core/notes/systemIds";
import { createPlacement } from "../../core/workspace/placement";
import type { WorkspaceServices } from "../../core/workspace/services";
import type { DailyPage, ImportTargets } from "./commit";

export const PROFILE = "human";

// New events get the system tag "personal" when the workspace has it.
async function personalTag(s: WorkspaceServices, profileId: string): Promise<string[]> {
  const tags = await s.tags.list({ profileId }).catch(() => []);
  return tags.some((t) => t.id === PERSONAL_TAG) ? [PERSONAL_TAG] : [];
}

export function importTargets(s: WorkspaceServices, profileId = PROFILE): ImportTargets {
  return {
    placement: createPlacement({ folders: s.folders, tags: s.tags, profileId }),
    async createNote(input) {
      await s.files.create({ ...input, profileId });
    },
    async daily(day): Promise<DailyPage | null> {
      const found = (await s.files.list({ profileId })).find((f) => f.dailyDate === day && !f.trashedAt && !f.deletedAt);
      if (!found) return null;
      const opened = await s.files.open(String(found.id));
      if (!opened) return null;
      return {
        format: opened.file.format,
        content: opened.file.content ?? "",
        tagIds: [...(opened.file.tagIds ?? [])],
        save: async (changes) => { await s.files.save(opened, changes); },
      };
    },
    async createTask(input) {
      await s.tasks.create({ ...input, profileId });
    },
    async importEvents(events) {
      const { archived: _a, ...result } = await s.planning.events.importCalendar({
        sourceId: null, profileId, events, defaultTagIds: await personalTag(s, profileId),
      });
      return result;
    },
    // Under the id the preview gave it, which the note's links already name.
    async attachMedia(media, bytes) {
      await s.media.put({ id: media.id, bytes, mediaType: media.mediaType });
    },
  };
}
