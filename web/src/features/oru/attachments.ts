// Files of the workspace given to Oru with a message: found by title among
// the user's Files that Oru may read, and read into the part the message
// carries when it is sent.
import type { FilesService } from "../../core/workspace/files";
import { displayTitle } from "../../core/model/fileKinds";
import type { Attachment, AttachmentPart } from "./conversation";

// What of a File's text goes along; the model is told when the rest is left out.
export const ATTACHMENT_TEXT_LIMIT = 20_000;
const FOUND_LIMIT = 8;

export const ATTACHMENT_TEXTS = {
  unreadable: (title: string) => `Could not read “${title}” to give it to Oru.`,
  cut: (shown: number, total: number) => `[… the first ${shown.toLocaleString("en-US")} of ${total.toLocaleString("en-US")} characters]`,
} as const;


export function fileAttachments(files: Pick<FilesService, "listed" | "open">) {
  return {
    // The user's Files whose titles hold the words typed, recent first; a
    // File kept from Oru (its access turned off) is never offered.
    async find(query: string): Promise<Attachment[]> {
      const words = query.toLocaleLowerCase().split(/\s+/).filter(Boolean);
      const rows = (await files.listed({ profileId: "human" }))
        .filter((r) => r.oruAccess !== false)
        .filter((r) => words.every((w) => displayTitle(r).toLocaleLowerCase().includes(w)))
        .sort((a, b) => String(b.updatedAt ?? "").localeCompare(String(a.updatedAt ?? "")));
      return rows.slice(0, FOUND_LIMIT).map((r) => ({ fileId: String(r.id), title: displayTitle(r), ...(r.format ? { format: String(r.format) } : {}) }));
    },

    async prepare(a: Attachment): Promise<AttachmentPart> {
      const opened = await files.open(a.fileId).catch(() => null);
      const file = opened?.file as Record<string, unknown> | undefined;
      if (!file || file.trashedAt || file.oruAccess === false) throw new Error(ATTACHMENT_TEXTS.unreadable(a.title));
      const content = typeof file.content === "string" ? file.content : "";
      const text = content.length > ATTACHMENT_TEXT_LIMIT
        ? `${cutAt(content, ATTACHMENT_TEXT_LIMIT)}\n${ATTACHMENT_TEXTS.cut(cutAt(content, ATTACHMENT_TEXT_LIMIT).length, content.length)}`
        : content;
      return { type: "attachment", fileId: a.fileId, title: a.title, ...(a.format ? { format: a.format } : {}), ...(text ? { text } : {}) };
    },
  };
}

// Never between the two halves of a surrogate pair.
function cutAt(text: string, n: number): string {
  const code = text.charCodeAt(n - 1);
  return text.slice(0, code >= 0xd800 && code <= 0xdbff ? n - 1 : n);
}
