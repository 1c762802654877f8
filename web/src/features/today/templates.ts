// The daily-page templates: the bundled ones and the user's own Markdown
// templates of category "daily" (or of no category) in the template
// library, and the choice of the preferred one for automatic creation.
import { splitFrontMatter } from "../../core/notes/frontMatter";
import { BUILTIN_TEMPLATE_PREFIX, isTemplatesFolder } from "../../core/notes/systemIds";
import type { Rec } from "../../core/model/records";

export interface DailyTemplate {
  // "builtin-…" for bundled bodies, "file:" + the file id for a File
  // template, "reference:" + the entry id for a library entry.
  id: string;
  title: string;
  description: string;
  icon: string;
  source: "builtin" | "file" | "reference";
  builtin: boolean;
  // The bundled body (bundled templates only).
  body?: string;
}

export const DEFAULT_TEMPLATE_DESCRIPTION = "Saved Markdown template";

const B = (id: string, title: string, description: string, icon: string, body: string): DailyTemplate =>
  ({ id: `builtin-${id}`, title, description, icon, source: "builtin", builtin: true, body });

export const BUILTIN_TEMPLATES: readonly DailyTemplate[] = [
  B("stoic-journal", "Stoic Journal", "A clear morning intention and an honest evening reflection", "notebook-pen",
    "# {{date}}\n\n## Morning intention\n- What is within my control today?\n- \n\n## What could get in the way\n- \n\n## Evening reflection\n- What went well?\n- What would I do differently?\n- \n"),
  B("free-flow", "Free Flow", "Blank canvas — just write", "pen-line", "# {{date}}\n\n"),
  B("gratitude-journal", "Gratitude Journal", "Notice what is good, then stay with one thing a little longer", "heart",
    "# {{date}}\n\n## Three good things\n1. \n2. \n3. \n\n## One to stay with\n\n"),
  B("productivity-log", "Productivity Log", "Choose a few priorities, make room for focus, and close the loop", "list-checks",
    "# {{date}}\n\n## Priorities\n- [ ] \n- [ ] \n- [ ] \n\n## Focus blocks\n- \n\n## Closing the loop\n- Done:\n- Carry over:\n"),
  B("creative-journal", "Creative Journal", "Collect sparks, follow a thread, and leave yourself a next move", "palette",
    "# {{date}}\n\n## Sparks\n- \n\n## Following a thread\n\n## Next move\n- \n"),
  B("bullet-journal", "Bullet Journal", "A fast daily log for tasks, events, and things worth remembering", "list",
    "# {{date}}\n\n## Tasks\n- [ ] \n\n## Events\n- \n\n## Notes\n- \n"),
  B("meeting-notes", "Meeting Notes", "A focused record of context, decisions, and next steps", "users",
    "# Meeting — {{date}}\n\n## Context\n\n## Decisions\n- \n\n## Next steps\n- [ ] \n"),
  B("weekly-review", "Weekly Review", "A calm look back before you choose what matters next", "calendar-check",
    "# Weekly review — {{date}}\n\n## What happened\n- \n\n## What I learned\n- \n\n## What matters next week\n- [ ] \n"),
  B("project-brief", "Project Brief", "A practical brief for aligning purpose, scope, and delivery", "briefcase",
    "# Project brief — {{date}}\n\n## Purpose\n\n## Scope\n- In:\n- Out:\n\n## Delivery\n- Milestones:\n- Risks:\n"),
  B("decision-log", "Decision Log", "Capture the tradeoffs now so the reasoning survives later", "scale",
    "# Decision — {{date}}\n\n## The decision\n\n## Options considered\n- \n\n## Tradeoffs\n- \n\n## Why this one\n"),
  B("book-notes", "Book Notes", "Hold onto the ideas, passages, and questions worth returning to", "book-open",
    "# Book notes — {{date}}\n\n## Ideas\n- \n\n## Passages\n> \n\n## Questions\n- \n"),
  B("1-on-1", "1-on-1", "Make space for the person, the work, and a clear follow-through", "message-circle",
    "# 1-on-1 — {{date}}\n\n## How are you?\n\n## The work\n- \n\n## Follow-through\n- [ ] \n"),
  B("daily-standup", "Daily Standup", "A concise update that makes progress and needs visible", "coffee",
    "# Standup — {{date}}\n\n## Yesterday\n- \n\n## Today\n- \n\n## Needs\n- \n"),
  B("brainstorm", "Brainstorm", "Open the field, find patterns, and turn one idea into a next move", "lightbulb",
    "# Brainstorm — {{date}}\n\n## Open the field\n- \n\n## Patterns\n- \n\n## One idea, one next move\n- [ ] \n"),
  B("grocery-list", "Grocery List", "A simple shopping list organized the way stores are laid out", "shopping-cart",
    "# Groceries — {{date}}\n\n## Produce\n- [ ] \n\n## Bakery\n- [ ] \n\n## Dairy & eggs\n- [ ] \n\n## Pantry\n- [ ] \n\n## Frozen\n- [ ] \n\n## Household\n- [ ] \n"),
  B("meal-planner", "Meal Planner", "Plan the week, then turn the plan into one useful shopping list", "utensils",
    "# Meal plan — {{date}}\n\n## Monday\n\n## Tuesday\n\n## Wednesday\n\n## Thursday\n\n## Friday\n\n## Saturday\n\n## Sunday\n\n## Shopping list\n- [ ] \n"),
];

export const isBuiltinMark = (profileId: unknown, id: string) => profileId === "ferngrove" || id.startsWith(BUILTIN_TEMPLATE_PREFIX);

// The File templates of the library that serve as daily templates.
export function fileTemplates(files: readonly Rec[], bodies: ReadonlyMap<string, string>): DailyTemplate[] {
  const out: DailyTemplate[] = [];
  for (const f of files) {
    const id = String(f.id);
    if (f.format !== "markdown" || f.trashedAt || f.deleted || !isTemplatesFolder(f.folderId as string | null)) continue;
    const body = bodies.get(id);
    const fields = body === undefined ? null : splitFrontMatter(body).fields;
    const category = fields?.category ?? "";
    if (category && category !== "daily") continue;
    out.push({
      id: `file:${id}`,
      title: String(f.title || f.derivedTitle || "Untitled"),
      description: fields?.description || DEFAULT_TEMPLATE_DESCRIPTION,
      icon: fields?.icon || "file-text",
      source: "file",
      builtin: isBuiltinMark(f.profileId, id),
    });
  }
  return out;
}

export const PREFERRED_NOT_UNIQUE = "Choose a daily template or start blank; the preferred template is not uniquely available.";

// The template automatic creation uses: "blank" for an empty preferred
// name; among the user's own templates of that title if any, else among
// all; exactly one, or nothing (and the screen says why).
export function preferredTemplate(templates: readonly DailyTemplate[], name: string):
  { kind: "blank" } | { kind: "template"; template: DailyTemplate } | { kind: "ambiguous" } {
  if (!name.trim()) return { kind: "blank" };
  const titled = templates.filter((t) => t.title === name);
  const own = titled.filter((t) => !t.builtin);
  const pool = own.length > 0 ? own : titled;
  return pool.length === 1 ? { kind: "template", template: pool[0] } : { kind: "ambiguous" };
}

// The library's entries that serve as daily templates: Markdown (the
// library offers only those), of category "daily" or of none; an entry
// for a File already listed as a File template is left out.
export function libraryTemplates(
  entries: readonly { id: string; fileId: string; title: string; description: string; icon: string; category: string; fileProfileId: string }[],
  listed: readonly DailyTemplate[],
): DailyTemplate[] {
  const shown = new Set(listed.filter((t) => t.source === "file").map((t) => t.id.slice("file:".length)));
  return entries.filter((e) => (!e.category || e.category === "daily") && !shown.has(e.fileId)).map((e) => ({
    id: `reference:${e.id}`, title: e.title, description: e.description || DEFAULT_TEMPLATE_DESCRIPTION, icon: e.icon || "file-text",
    source: "reference", builtin: isBuiltinMark(e.fileProfileId, e.fileId),
  }));
}
