// The assistant's services that stand on feature areas (core's are in
// core/workspace/oruHost.ts): each is a thin layer over the area's own code,
// and a tool is offered only when its service is here.
import type { WorkspaceServices } from "../../core/workspace/services";
import type { ProjectTools } from "../../core/projects/tools";
import { FocusStore, focusTimerHost } from "../../core/planning/focus";
import { splitFrontMatter } from "../../core/notes/frontMatter";
import { fillTemplate, templateVariables } from "../../core/notes/templateVariables";

export interface FeatureHostOptions {
  // The desktop's project reads (absent elsewhere: the project tools are
  // then not offered).
  projects?: ProjectTools;
  // This device's focus timer (local storage by default).
  focus?: FocusStore;
  now?: () => number;
}

export function oruFeatureHosts(s: WorkspaceServices, options: FeatureHostOptions = {}) {
  const now = options.now ?? Date.now;
  return {
    timer: focusTimerHost(options.focus ?? new FocusStore(), now),
    ...(options.projects ? { projects: options.projects } : {}),
    // Skill notes carry the assistant's system tags, made where missing.
    ...(s.oru ? { skills: { ensureTags: () => s.oru.ensureSkillTags() } } : {}),
    // A template used as the note editor uses one: its text without the
    // front matter, the variables filled in as of now (the title the
    // assistant gave, when it gave one).
    templates: {
      async use(id: string, input: { profileId: string; title?: string }) {
        const opened = await s.files.open(id);
        if (!opened) throw new Error("the template is gone");
        const variables = templateVariables(new Date(now()));
        const content = fillTemplate(splitFrontMatter(opened.file.content).body, input.title ? { ...variables, title: input.title } : variables);
        return s.files.create({ title: input.title ?? "", content, format: "markdown", profileId: input.profileId });
      },
    },
  };
}
