// The template library: the profile's template references (a File of its
// own, or a bundled template by its source) kept in "fileTemplates", each
// resolved by the record store engine to the File it stands for. Entries
// whose File is a Markdown note that is not trashed are offered; one is
// instantiated as a new note with its variables filled in.
import { live } from "../model/records";
import { splitFrontMatter } from "../notes/frontMatter";
import { fillTemplate } from "../notes/templateVariables";
import type { RecordStore } from "../store/records";
import type { FilesService } from "./files";
import type { Rec } from "../model/records";

export const TEMPLATE_REFERENCES = "fileTemplates";
export const REFERENCE_UNAVAILABLE = "v2_template_reference_unavailable";
const REFERENCE_FIELDS = ["id", "kind", "fileId", "sourceId", "folderId", "profileId", "name", "createdAt", "updatedAt"] as const;

export interface LibraryEntry {
  // The reference's own id; "reference:" + it names the entry elsewhere.
  id: string;
  fileId: string;
  title: string;
  // From the template's front matter ("" when it has none).
  description: string;
  icon: string;
  category: string;
  // Whose the template File is (bundled ones belong to "ferngrove").
  fileProfileId: string;
}

export interface TemplateLibraryService {
  entries(query: { profileId: string }): Promise<LibraryEntry[]>;
  bind(options: { profileId: string }): {
    instantiate(entryId: string, options: { dailyDate?: string | null; tagIds?: string[]; variables: Readonly<Record<string, string>> }): Promise<Rec>;
  };
}

interface Resolver {
  resolveTemplateReference(reference: Rec): Rec;
}


export function templateLibraryService(deps: { store: RecordStore; engine: Resolver; files: FilesService }): TemplateLibraryService {
  async function references(profileId: string): Promise<Rec[]> {
    const all = await deps.store.transaction((tx) => tx.all(TEMPLATE_REFERENCES));
    return all.filter((r) => live(r) && (r.profileId ?? "human") === profileId);
  }
  // The entry's File opened, when it is an available Markdown note.
  async function open(reference: Rec) {
    let fileId: string;
    // The engine reads the reference's own fields; what sync or the store
    // added stays behind.
    const own = Object.fromEntries(REFERENCE_FIELDS.filter((k) => reference[k] !== undefined && reference[k] !== null).map((k) => [k, reference[k]]));
    try {
      fileId = String(deps.engine.resolveTemplateReference(own).fileId);
    } catch {
      return null;
    }
    const opened = await deps.files.open(fileId, { hydrate: false }).catch(() => null);
    if (!opened || opened.file.format !== "markdown" || opened.file.trashedAt) return null;
    return opened;
  }
  return {
    async entries({ profileId }) {
      const out: LibraryEntry[] = [];
      for (const r of await references(profileId)) {
        const opened = await open(r);
        if (!opened) continue;
        const { fields } = splitFrontMatter(opened.file.content);
        out.push({
          id: String(r.id), fileId: opened.file.id, title: String(opened.file.title || r.name || opened.file.derivedTitle || "Untitled"),
          description: fields.description, icon: fields.icon, category: fields.category, fileProfileId: opened.file.profileId,
        });
      }
      return out;
    },
    bind({ profileId }) {
      return {
        async instantiate(entryId, options) {
          const reference = (await references(profileId)).find((r) => r.id === entryId);
          const opened = reference ? await open(reference) : null;
          if (!opened) throw new Error(REFERENCE_UNAVAILABLE);
          const content = fillTemplate(splitFrontMatter(opened.file.content).body, options.variables);
          return deps.files.create({
            title: options.variables.title ?? "", content, format: "markdown", profileId,
            dailyDate: options.dailyDate ?? null, tagIds: options.tagIds ?? [],
          });
        },
      };
    },
  };
}
