// The desktop's project commands, each through one wrapper that turns every
// rejection into a ProjectCreateError, so callers match codes and never
// parse texts. Arguments are never logged: forge accounts carry tokens.
import { loadInvoke, type Invoke } from "../../platform/shell/lazyInvoke";

export interface ForgeCandidate {
  id: string;
  label: string;
}

export class ProjectCreateError extends Error {
  override readonly name = "ProjectCreateError";
  constructor(
    readonly code: string,
    message: string,
    readonly origin?: string,
    readonly candidates: ForgeCandidate[] = [],
  ) {
    super(message);
  }
}

export const PROJECTS_FAILED = "projects_failed";
export const PROJECTS_NOT_ON_DEVICE = "projects_not_on_device";
export const PROJECTS_CHOOSE_FORGE = "projects_choose_forge";
export const PROJECTS_FILE_NOT_SAVED = "projects_file_not_saved";

const isText = (v: unknown): v is string => typeof v === "string";

export function toProjectError(e: unknown): ProjectCreateError {
  if (e instanceof ProjectCreateError) return e;
  if (e !== null && typeof e === "object" && isText((e as { code?: unknown }).code)) {
    const o = e as { code: string; message?: unknown; origin?: unknown; candidates?: unknown };
    const candidates = Array.isArray(o.candidates)
      ? o.candidates
          .filter((c): c is ForgeCandidate => c !== null && typeof c === "object" && isText(c.id) && isText(c.label))
          .map((c) => ({ id: c.id, label: c.label }))
      : [];
    return new ProjectCreateError(o.code, isText(o.message) ? o.message : o.code, isText(o.origin) ? o.origin : undefined, candidates);
  }
  const message = e instanceof Error ? e.message : isText(e) ? e : String((e as { message?: unknown })?.message ?? e);
  return new ProjectCreateError(PROJECTS_FAILED, message);
}

// The request as the native side reads it; optional texts only when they
// are non-empty after trimming.
export interface CreateProjectRequest {
  name: string;
  purpose?: string;
  folder?: string;
  clone?: string;
  branch?: string;
  repo?: string;
  noRepo?: true;
}

export type RepositorySeed = { kind: "clone"; remote: string; branch?: string } | { kind: "empty"; branch: string };
export interface CreateProjectPlan {
  name: string;
  purpose?: string;
  folder?: string;
  repositories: { alias: string; seed: RepositorySeed }[];
}
export interface PlannedProject {
  plan: CreateProjectPlan;
  folder: string;
}

export interface WorkspaceManifest {
  schema_version: number;
  project_id: string;
  name: string;
  purpose?: string;
  created_at: string;
  repository?: Record<string, unknown>[];
  [key: string]: unknown;
}
export interface CreatedProject {
  manifest: WorkspaceManifest;
  path: string;
  folder: string;
}

export type RepositoryState =
  | { kind: "ready"; branch?: string }
  | { kind: "missing" | "notADirectory" | "notAGitRepository" | "unreadable" };
export interface WorkspaceReport {
  projectId: string;
  name: string;
  folder: string;
  repositories: { repositoryId: string; alias: string; state: RepositoryState }[];
  issues: { code: string; message: string }[];
}

export interface ProjectsRoot {
  root: string;
  projectsDir: string;
  environment: string;
}

export interface ForgeAccount {
  id: string;
  provider: "github" | "gitea";
  label: string;
  baseUrl: string;
  token: string;
  insecureAcknowledged?: true;
}

export type RevealTarget = { kind: "project"; selector: string } | { kind: "oruFolder" };


export interface ProjectsClient {
  root(): Promise<ProjectsRoot>;
  plan(request: CreateProjectRequest): Promise<PlannedProject>;
  create(request: CreateProjectRequest, createdAt: string, forgeAccounts: ForgeAccount[], forge: string | null): Promise<CreatedProject>;
  inspect(selector: string): Promise<WorkspaceReport>;
  discardNew(projectId: string, createdAt: string): Promise<void>;
  read(request: unknown): Promise<unknown>;
  reveal(target: RevealTarget): Promise<{ path: string }>;
}

// apiBase is read at each call: the service address can change while the
// page runs, and it picks the environment's projects folder.
export function projectsClient(apiBase: () => string, invoke: () => Promise<Invoke> = loadInvoke): ProjectsClient {
  const call = async <T>(cmd: string, args: Record<string, unknown>): Promise<T> => {
    try {
      const run = await invoke();
      return await run<T>(cmd, args);
    } catch (e) {
      throw toProjectError(e);
    }
  };
  const base = () => apiBase().replace(/\/+$/, "");
  return {
    root: () => call("projects_root", { apiBase: base() }),
    plan: (request) => call("projects_plan", { request }),
    create: (request, createdAt, forgeAccounts, forge) =>
      call("projects_create", { apiBase: base(), request, createdAt, forgeAccounts, forge }),
    inspect: (selector) => call("projects_inspect", { apiBase: base(), selector }),
    discardNew: async (projectId, createdAt) => { await call("projects_discard_new", { apiBase: base(), projectId, createdAt }); },
    read: (request) => call("projects_read", { apiBase: base(), request }),
    reveal: (target) => call("projects_reveal", { apiBase: base(), target }),
  };
}

// The current time in UTC to the second, as manifests record it.
export function createdAtNow(now: Date = new Date()): string {
  return now.toISOString().replace(/\.\d+Z$/, "Z");
}

export function revealLabel(os: string): string {
  if (os === "macos") return "Show in Finder";
  if (os === "windows") return "Show in File Explorer";
  return "Show in Files";
}
