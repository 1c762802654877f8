// Project records of the account's synchronised data: which projects exist
// and what their repositories are, so every device lists them; the folders
// themselves live on the computers that hold them. A project is a file of
// the "project" kind, so the Desk lists it beside the other files (and
// sync carries it with them); its content is managed here, not edited.
import type { RecordStore } from "./records";

export interface ProjectRecord {
  id: string;
  name: string;
  purpose?: string;
  createdAt: string;
  updatedAt: string;
  repositories: Record<string, unknown>[];
  [field: string]: unknown;
}

// The parts of a workspace manifest a record is made from.
export interface ManifestFields {
  project_id: string;
  name: string;
  purpose?: string;
  created_at: string;
  repository?: Record<string, unknown>[];
}

export interface ProjectRecords {
  createFromManifest(manifest: ManifestFields): Promise<ProjectRecord>;
  get(id: string): Promise<ProjectRecord | null>;
  list(): Promise<ProjectRecord[]>;
}

export const PROJECTS_COLLECTION = "files";
export const PROJECT_FORMAT = "project";

const isProject = (r: Record<string, unknown> | undefined): r is ProjectRecord =>
  !!r && r.format === PROJECT_FORMAT && !r.deletedAt;

export function projectRecords(store: RecordStore, now: () => string = () => new Date().toISOString()): ProjectRecords {
  return {
    createFromManifest: (m) => store.transaction(async (tx) => {
      // A soft-deleted record keeps its identity: reusing it would let the
      // deletion's sync remove the new project.
      if (await tx.get(PROJECTS_COLLECTION, m.project_id)) throw new Error("v2_project_identity_exists");
      const record: ProjectRecord = {
        id: m.project_id,
        format: PROJECT_FORMAT,
        title: m.name,
        name: m.name,
        ...(m.purpose !== undefined ? { purpose: m.purpose } : {}),
        createdAt: m.created_at,
        updatedAt: now(),
        repositories: (m.repository ?? []).map((r) => ({ ...r })),
      };
      await tx.put(PROJECTS_COLLECTION, record);
      return record;
    }),
    get: (id) => store.transaction(async (tx) => {
      const r = await tx.get(PROJECTS_COLLECTION, id);
      return isProject(r) ? r : null;
    }),
    list: () => store.transaction(async (tx) =>
      (await tx.all(PROJECTS_COLLECTION)).filter(isProject)
        .sort((a, b) => a.name.localeCompare(b.name) || (a.id < b.id ? -1 : 1))),
  };
}
