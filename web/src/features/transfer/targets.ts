// The import's targets over the workspace services.
import { createPlacement } from "../../core/workspace/placement";
import type { WorkspaceServices } from "../../core/workspace/services";
import type { DailyPage, ImportTargets } from "./commit";

export const PROFILE = "human";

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
    async createEvent(input) {
      await s.planning.events.create({ ...input, profileId });
    },
    // Under the id the preview gave it, which the note's links already name.
    async attachMedia(media, bytes) {
      await s.media.put({ id: media.id, bytes, mediaType: media.mediaType });
    },
  };
}
