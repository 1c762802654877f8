// The assistant's reading of a Page: its blocks in order as the stored page
// holds them, each with its kind's label and the words it shows.
import type { JSONContent } from "@tiptap/core";
import type { WorkspaceServices } from "../../core/workspace/services";
import { ATOM, parsePage } from "./model";
import { blockType } from "./blocks";

const words = (n: JSONContent): string => (n.type === "text" ? n.text ?? "" : n.type === "hardBreak" ? " " : (n.content ?? []).map(words).join(""));

// The first texts a configured block carries (its title, heading, name …).
function blockWords(block: unknown): string {
  if (!block || typeof block !== "object") return "";
  const b = block as Record<string, unknown>;
  for (const k of ["name", "title", "heading", "label", "content", "text", "alt"]) if (typeof b[k] === "string" && b[k]) return (b[k] as string).trim();
  return "";
}

export function pagesHost(s: WorkspaceServices) {
  return {
    async read(fileId: string) {
      const opened = await s.files.open(fileId);
      if (!opened) throw new Error("the Page is gone");
      const page = parsePage(opened.file.content);
      if (!page) throw new Error("the Page's content cannot be read");
      return (page.doc.content ?? []).flatMap((n) => {
        if (n.type === ATOM) {
          const kind = String(n.attrs?.kind ?? "");
          return [{ label: blockType(kind)?.label ?? kind, text: blockWords(n.attrs?.block) }];
        }
        const text = words(n).trim();
        if (!text) return [];
        return [{ label: n.type === "heading" ? `Heading ${Number(n.attrs?.level ?? 1)}` : "Text", text }];
      });
    },
  };
}
