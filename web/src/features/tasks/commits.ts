// Commits of the user's connected git repositories that name a task in
// their trailers. The reading and the trailer grammar come from the
// runtime (the git accounts and the assistant engine); this is the rule
// that picks and orders what the task's panel shows.

export const NOT_SIGNED_IN = "Sign in to read connected repositories.";
export const NO_REPOSITORIES = "Track repositories under Settings → Connections → Git repositories first.";
export const MAX_COMMITS_PER_REPOSITORY = 100;
const GITHUB_ORIGIN = "https://github.com";

export interface GitAccount {
  login: string;
  provider: string;
  baseUrl: string;
  repositories: string[];
}

export interface Commit {
  hash: string;
  message: string;
  authorLogin: string;
  date: string;
}

export interface Trailer {
  verb: string;
  reference: string;
}

export interface TaskCommitSource {
  accounts(): Promise<GitAccount[]>;
  // The commits the account authored in a repository, newest first.
  commits(account: GitAccount, repository: string, limit: number): Promise<Commit[]>;
  parseTaskTrailers(message: string): Trailer[];
  resolveTaskReference(reference: string, taskIds: readonly string[]): string | null;
}

export interface FoundCommit {
  repository: string;
  hash: string;
  subject: string;
  date: string;
  url: string;
  completes: boolean;
}

export type CommitSearch =
  | { kind: "message"; text: string }
  | { kind: "found"; commits: FoundCommit[]; failed: string | null };

export const commitUrl = (account: GitAccount, repository: string, hash: string) =>
  `${(account.provider === "github" ? GITHUB_ORIGIN : account.baseUrl).replace(/\/+$/, "")}/${repository}/commit/${hash}`;

export async function findTaskCommits(
  source: TaskCommitSource | null,
  signedIn: boolean,
  taskId: string,
  taskIds: readonly string[],
): Promise<CommitSearch> {
  if (!signedIn) return { kind: "message", text: NOT_SIGNED_IN };
  const accounts = source ? (await source.accounts()).filter((a) => a.repositories.length) : [];
  if (!source || !accounts.length) return { kind: "message", text: NO_REPOSITORIES };
  const found: FoundCommit[] = [];
  const failures: string[] = [];
  for (const account of accounts) {
    for (const repository of account.repositories) {
      let commits: Commit[];
      try {
        commits = await source.commits(account, repository, MAX_COMMITS_PER_REPOSITORY);
      } catch (e) {
        failures.push(`${repository} (${String(e instanceof Error ? e.message : e).replace(/\.$/, "")})`);
        continue;
      }
      for (const c of commits.slice(0, MAX_COMMITS_PER_REPOSITORY)) {
        const mentions = source.parseTaskTrailers(c.message).filter((t) => source.resolveTaskReference(t.reference, taskIds) === taskId);
        if (!mentions.length) continue;
        found.push({
          repository, hash: c.hash, subject: c.message.split("\n")[0], date: c.date,
          url: commitUrl(account, repository, c.hash), completes: mentions.some((m) => m.verb === "complete"),
        });
      }
    }
  }
  found.sort((a, b) => b.date.localeCompare(a.date));
  return { kind: "found", commits: found, failed: failures.length ? `Could not read ${failures.join("; ")}` : null };
}
