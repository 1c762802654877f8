// "Dream": the dream note of the viewed day, found by its tag and creation
// day, else made with the dream journal's headings.
import type { FilesService } from "../../core/workspace/files";
import type { TagsService } from "../../core/workspace/tags";
import { dayOf, longDate } from "../../core/planning/today";

export const DREAMS_TAG = "dreams";
export const DREAMS_COLOR = "#6366f1";

export function dreamBody(day: string): string {
  const long = longDate(day);
  return `# Dream Journal — ${long}\n\n## What I dreamed\n\n\n## How it felt\n\n\n## Vividness\n- [ ] Faint\n- [ ] Moderate\n- [ ] Vivid\n- [ ] Lucid\n\n## Notes\n\n`;
}

export async function dreamNote(deps: { files: Pick<FilesService, "list" | "create">; tags: Pick<TagsService, "list" | "create">; profileId: string }, day: string): Promise<string> {
  const tags = await deps.tags.list({ profileId: deps.profileId });
  const tag = tags.find((t) => String(t.name).toLowerCase() === DREAMS_TAG)
    ?? (await deps.tags.create({ name: DREAMS_TAG, color: DREAMS_COLOR, profileId: deps.profileId }));
  const files = await deps.files.list({ profileId: deps.profileId });
  const found = files.find((f) => Array.isArray(f.tagIds) && f.tagIds.includes(tag.id) && typeof f.createdAt === "string" && dayOf(f.createdAt) === day);
  if (found) return String(found.id);
  const made = await deps.files.create({
    title: `Dream — ${longDate(day)}`, content: dreamBody(day), format: "markdown", profileId: deps.profileId, tagIds: [tag.id],
  });
  return String(made.id);
}
