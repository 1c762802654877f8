// The create dialog's form and what is made of it: the request, the preview
// line, the forge accounts sent with a clone, and the create step with its
// recording in the account's data.
import type { CredentialStore } from "../../core/credentials";
import {
  PROJECTS_FILE_NOT_SAVED, ProjectCreateError, createdAtNow, toProjectError,
  type CreateProjectPlan, type CreateProjectRequest, type CreatedProject, type ForgeAccount, type ProjectsClient,
  type WorkspaceReport,
} from "../../core/projects/client";
import type { ProjectRecord, ProjectRecords } from "../../core/store/projects";

export type StartChoice = "empty" | "clone" | "none";
export const START_CHOICES: readonly { id: StartChoice; label: string }[] = [
  { id: "empty", label: "New repository" },
  { id: "clone", label: "Clone a repository" },
  { id: "none", label: "No repository" },
];

export interface CreateForm {
  name: string;
  purpose: string;
  start: StartChoice;
  cloneUrl: string;
  branch: string;
}

export const NOT_LOADED = "Projects are not available until your account finishes loading.";
export const NO_REPOSITORY_PREVIEW = "No repository yet. You can add one later.";
export const NOT_SAVED_PREFIX = "The Project could not be saved in Ferngrove: ";

// The request of the form, or null when there is nothing to plan: no name,
// or "clone" without a URL.
export function requestOf(form: CreateForm): CreateProjectRequest | null {
  const name = form.name.trim();
  const clone = form.start === "clone" ? form.cloneUrl.trim() : "";
  if (!name || (form.start === "clone" && !clone)) return null;
  const request: CreateProjectRequest = { name };
  const purpose = form.purpose.trim();
  if (purpose) request.purpose = purpose;
  if (form.start === "none") {
    request.noRepo = true;
    return request;
  }
  if (clone) request.clone = clone;
  const branch = form.branch.trim();
  if (branch) request.branch = branch;
  return request;
}

export function previewText(plan: CreateProjectPlan): string {
  const first = plan.repositories[0];
  if (!first) return NO_REPOSITORY_PREVIEW;
  const seed = first.seed;
  if (seed.kind === "clone") return `${first.alias}, cloned from ${seed.remote}${seed.branch ? ` (${seed.branch})` : ""}`;
  return `${first.alias}, a new repository on ${seed.branch}`;
}

export const FORGE_PREFIX = "forge:";

// The connected forge accounts that can clone: github or gitea records with
// a token and a base URL, by label.
export async function forgeAccounts(credentials: CredentialStore): Promise<ForgeAccount[]> {
  const entries = await credentials.readPrefix(FORGE_PREFIX);
  const accounts: ForgeAccount[] = [];
  for (const [key, text] of Object.entries(entries)) {
    let r: Record<string, unknown>;
    try { r = JSON.parse(text) as Record<string, unknown>; } catch { continue; }
    if (!r || typeof r !== "object") continue;
    if (r.provider !== "github" && r.provider !== "gitea") continue;
    if (typeof r.token !== "string" || !r.token || typeof r.baseUrl !== "string" || !r.baseUrl) continue;
    const id = typeof r.id === "string" && r.id ? r.id : key.slice(FORGE_PREFIX.length);
    accounts.push({
      id, provider: r.provider, label: typeof r.label === "string" ? r.label : id, baseUrl: r.baseUrl, token: r.token,
      ...(r.insecureAcknowledged === true ? { insecureAcknowledged: true as const } : {}),
    });
  }
  return accounts.sort((a, b) => (a.label < b.label ? -1 : a.label > b.label ? 1 : 0));
}

export interface CreateDeps {
  client: ProjectsClient;
  credentials?: CredentialStore;
  projects?: ProjectRecords;
  now?: () => Date;
}

export interface Created {
  created: CreatedProject;
  record: ProjectRecord;
  // The new folder's report, asked for while the project is recorded: the
  // project's page shows it first (see `handOverReport`).
  report: Promise<WorkspaceReport>;
}

// The report of a project just made, for its page to show instead of asking
// again: it was read from the folder once the folder was in place, beside
// the project's recording rather than after it and the page's opening. It
// is taken once, by that project's page, and only while it is fresh.
const HANDED_OVER_FOR_MS = 10_000;
let handedOver: { id: string; at: number; report: Promise<WorkspaceReport> } | null = null;

export function handOverReport(id: string, report: Promise<WorkspaceReport>, now: number = Date.now()): void {
  handedOver = { id, at: now, report };
}

export function takeHandedOverReport(id: string, now: number = Date.now()): Promise<WorkspaceReport> | null {
  const h = handedOver;
  if (!h || h.id !== id) return null;
  handedOver = null;
  return now - h.at <= HANDED_OVER_FOR_MS ? h.report : null;
}

// Creates the folder and records the project. A record that cannot be
// written takes the new folder away again, so no folder is left that the
// account does not know; the dialog's fate plays no part in this, so a
// dialog closed meanwhile still ends in one of the two.
export async function createProject(deps: CreateDeps, request: CreateProjectRequest, forge: string | null): Promise<Created> {
  const { credentials, projects } = deps;
  if (!credentials || !projects) throw new ProjectCreateError("projects_not_loaded", NOT_LOADED);
  const accounts = request.clone ? await forgeAccounts(credentials).catch((e) => { throw toProjectError(e); }) : [];
  const created = await deps.client.create(request, createdAtNow(deps.now?.()), accounts, forge);
  const report = Promise.resolve(deps.client.inspect(created.manifest.project_id));
  // Awaited only by a page it is handed to.
  report.catch(() => undefined);
  try {
    return { created, record: await projects.createFromManifest(created.manifest), report };
  } catch (e) {
    const reason = e instanceof Error ? e.message : String(e);
    let message = NOT_SAVED_PREFIX + reason;
    try {
      await deps.client.discardNew(created.manifest.project_id, created.manifest.created_at);
    } catch {
      // The folder stays: say where, so the user can remove it.
      message += ` The folder ${created.path} was left on this computer.`;
    }
    throw new ProjectCreateError(PROJECTS_FILE_NOT_SAVED, message);
  }
}
