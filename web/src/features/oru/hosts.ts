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
    ...(s.oru ? { skills: { ensureTags: () => s.oru.ensureSkillTags() }, conversations: conversationSearch(s) } : {}),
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

// The conversations whose title or messages' own text holds the words (what
// tools answered is left out: it is the workspace's, read again by a tool),
// newest first, each with the passage that matched and whether the user
// keeps its File from the assistant, which the engine then leaves out.
function conversationSearch(s: WorkspaceServices) {
  return {
    async search(query: string) {
      const store = await s.oru.conversations();
      const needle = query.toLowerCase();
      const found: { id: string; title: string; updatedAt: string; snippet: string; oruAccess: boolean }[] = [];
      for (const summary of await store.list()) {
        const view = await store.get(summary.id);
        if (!view) continue;
        const texts = view.messages.flatMap((m) => m.parts.flatMap((p) => (p.type === "text" ? [p.text] : [])));
        const hit = texts.find((t) => t.toLowerCase().includes(needle));
        if (hit === undefined && !view.title.toLowerCase().includes(needle)) continue;
        const catalog = await s.files.getCatalog(summary.id);
        found.push({ id: summary.id, title: view.title, updatedAt: summary.updatedAt, snippet: hit === undefined ? "" : passage(hit, needle), oruAccess: catalog?.oruAccess !== false });
      }
      return found;
    },
  };
}

// Some 40 characters either side of the first match, cut between words
// (or, in a run without spaces, never inside a surrogate pair), on one line.
function passage(text: string, needle: string): string {
  const at = Math.max(0, text.toLowerCase().indexOf(needle));
  const end = Math.min(text.length, at + needle.length);
  let from = Math.max(0, at - 40), to = Math.min(text.length, end + 40);
  if (from > 0) { const space = text.slice(from, at).search(/\s/); from = space >= 0 ? from + space + 1 : from; }
  if (to < text.length) { const space = text.slice(end, to).search(/\s\S*$/); to = space >= 0 ? end + space : to; }
  const whole = (i: number) => (i > 0 && i < text.length && /[\uDC00-\uDFFF]/.test(text[i]) ? i - 1 : i);
  return `${from > 0 ? "…" : ""}${text.slice(whole(from), whole(to)).replace(/\s+/g, " ").trim()}${to < text.length ? "…" : ""}`;
}
