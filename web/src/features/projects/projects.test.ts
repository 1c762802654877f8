import { describe, expect, it, vi } from "vitest";
import {
  ProjectCreateError, createdAtNow, projectsClient, toProjectError, type CreatedProject, type PlannedProject,
} from "../../core/projects/client";
import type { CredentialStore } from "../../core/credentials";
import { createProject, forgeAccounts, handOverReport, previewText, requestOf, takeHandedOverReport, type CreateForm, NOT_LOADED } from "./model";
import { previewer, type PreviewState } from "./preview";
import { repositoryLines } from "./report";
import { projectTools } from "../../core/projects/tools";

const form = (patch: Partial<CreateForm> = {}): CreateForm => ({ name: "App", purpose: "", start: "empty", cloneUrl: "", branch: "", ...patch });

function memoryCredentials(entries: Record<string, string> = {}): CredentialStore & { entries: Record<string, string> } {
  return {
    entries,
    readPrefix: async (p) => Object.fromEntries(Object.entries(entries).filter(([k]) => k.startsWith(p))),
    get: async (k) => entries[k] ?? null,
    set: async (k, v) => { entries[k] = v; },
    remove: async (k) => { delete entries[k]; },
  };
}

describe("project errors", () => {
  it.each([
    ["a native error object", { code: "projects_choose_forge", message: "several", origin: "https://h", candidates: [{ id: "a", label: "A" }, { id: "b" }, { label: "C" }] },
      { code: "projects_choose_forge", message: "several", origin: "https://h", candidates: [{ id: "a", label: "A" }] }],
    ["an object without message or candidates", { code: "projects_invalid" }, { code: "projects_invalid", message: "projects_invalid", origin: undefined, candidates: [] }],
    ["a shell argument text", "invalid args `apiBase` for command `projects_root`", { code: "projects_failed", message: "invalid args `apiBase` for command `projects_root`", candidates: [] }],
    ["an Error", new Error("boom"), { code: "projects_failed", message: "boom", candidates: [] }],
  ])("%s becomes a ProjectCreateError", (_, rejection, want) => {
    const e = toProjectError(rejection);
    expect(e).toBeInstanceOf(ProjectCreateError);
    expect(e.name).toBe("ProjectCreateError");
    expect({ code: e.code, message: e.message, origin: e.origin, candidates: e.candidates }).toMatchObject(want);
  });

  it("the client rejects with project errors and sends apiBase without its trailing slash", async () => {
    const calls: [string, unknown][] = [];
    const client = projectsClient(() => "https://api.example.test//", async () => (async (cmd: string, args: unknown) => {
      calls.push([cmd, args]);
      throw { code: "projects_not_on_device", message: "not here" };
    }) as never);
    await expect(client.inspect("prj_x")).rejects.toMatchObject({ name: "ProjectCreateError", code: "projects_not_on_device" });
    await expect(client.plan({ name: "x" })).rejects.toBeInstanceOf(ProjectCreateError);
    expect(calls).toEqual([
      ["projects_inspect", { apiBase: "https://api.example.test", selector: "prj_x" }],
      ["projects_plan", { request: { name: "x" } }],
    ]);
  });

  it("createdAt has no fraction of seconds", () => {
    expect(createdAtNow(new Date("2026-03-04T05:06:07.890Z"))).toBe("2026-03-04T05:06:07Z");
  });
});

describe("the create form", () => {
  it.each([
    ["blank name", form({ name: "   " }), null],
    ["clone without URL", form({ start: "clone", cloneUrl: "  " }), null],
    ["empty with trimmed fields", form({ name: " App ", purpose: " p ", branch: " dev " }), { name: "App", purpose: "p", branch: "dev" }],
    ["blank optional fields left out", form({ purpose: "  ", branch: " " }), { name: "App" }],
    ["clone", form({ start: "clone", cloneUrl: " https://h/r.git ", branch: "main" }), { name: "App", clone: "https://h/r.git", branch: "main" }],
    ["no repository drops clone and branch", form({ start: "none", cloneUrl: "https://h/r.git", branch: "main" }), { name: "App", noRepo: true }],
    ["the URL only counts for clone", form({ start: "empty", cloneUrl: "https://h/r.git" }), { name: "App" }],
  ])("%s", (_, f, want) => {
    expect(requestOf(f)).toEqual(want);
  });

  it.each([
    [{ name: "A", repositories: [{ alias: "app", seed: { kind: "empty" as const, branch: "main" } }] }, "app, a new repository on main"],
    [{ name: "A", repositories: [{ alias: "r", seed: { kind: "clone" as const, remote: "https://h/r.git" } }] }, "r, cloned from https://h/r.git"],
    [{ name: "A", repositories: [{ alias: "r", seed: { kind: "clone" as const, remote: "https://h/r.git", branch: "dev" } }] }, "r, cloned from https://h/r.git (dev)"],
    [{ name: "A", repositories: [] }, "No repository yet. You can add one later."],
  ])("preview of %j", (plan, text) => {
    expect(previewText(plan)).toBe(text);
  });

  it("forge accounts: only complete github and gitea records, by label", async () => {
    const creds = memoryCredentials({
      "forge:b": JSON.stringify({ id: "b", provider: "gitea", label: "Zed", baseUrl: "https://g", token: "t2", insecureAcknowledged: true }),
      "forge:a": JSON.stringify({ id: "a", provider: "github", label: "Amy", baseUrl: "https://github.com", token: "t1" }),
      "forge:c": JSON.stringify({ id: "c", provider: "gitlab", label: "C", baseUrl: "https://x", token: "t" }),
      "forge:d": JSON.stringify({ id: "d", provider: "github", label: "D", baseUrl: "https://x", token: "" }),
      "forge:e": JSON.stringify({ id: "e", provider: "gitea", label: "E", token: "t" }),
      "forge:f": "not json",
      "mail:x": "secret",
    });
    expect(await forgeAccounts(creds)).toEqual([
      { id: "a", provider: "github", label: "Amy", baseUrl: "https://github.com", token: "t1" },
      { id: "b", provider: "gitea", label: "Zed", baseUrl: "https://g", token: "t2", insecureAcknowledged: true },
    ]);
  });
});

describe("the preview", () => {
  function manual() {
    const pending: (() => void)[] = [];
    return { timers: { set: (fn: () => void) => { pending.push(fn); return pending.length - 1; }, clear: (h: unknown) => { pending[h as number] = () => {}; } }, fire: () => pending.splice(0).forEach((f) => f()) };
  }
  const planned = (alias: string): PlannedProject => ({ folder: alias, plan: { name: alias, repositories: [{ alias, seed: { kind: "empty", branch: "main" } }] } });

  it("asks once after the changes and shows only the latest answer", async () => {
    const t = manual();
    const answers: ((p: PlannedProject) => void)[] = [];
    const plan = vi.fn(() => new Promise<PlannedProject>((r) => answers.push(r)));
    const shown: PreviewState[] = [];
    const p = previewer(plan, (s) => shown.push(s), t.timers);
    p.change({ name: "a" });
    p.change({ name: "ab" });
    t.fire();
    expect(plan).toHaveBeenCalledTimes(1);
    p.change({ name: "abc" });
    t.fire();
    answers[1](planned("abc"));
    answers[0](planned("ab"));
    await new Promise((r) => setTimeout(r, 0));
    expect(shown.at(-1)).toEqual({ kind: "ready", planned: planned("abc") });
    expect(shown.filter((s) => s.kind === "ready")).toHaveLength(1);
  });

  it("clears without a request and shows the error's message", async () => {
    const t = manual();
    const shown: PreviewState[] = [];
    const p = previewer(() => Promise.reject({ code: "projects_invalid", message: "invalid branch: bad" }), (s) => shown.push(s), t.timers);
    p.change({ name: "a", branch: ".." });
    t.fire();
    await new Promise((r) => setTimeout(r, 0));
    expect(shown.at(-1)).toEqual({ kind: "error", message: "invalid branch: bad" });
    p.change(null);
    expect(shown.at(-1)).toEqual({ kind: "none" });
  });
});

describe("creating", () => {
  const created: CreatedProject = {
    folder: "app", path: "/home/u/.oru/projects/app",
    manifest: { schema_version: 1, project_id: "prj_1", name: "App", created_at: "2026-01-01T00:00:00Z", repository: [{ id: "rep_1", alias: "app" }] },
  };
  const client = (over: Record<string, unknown> = {}) => ({
    root: vi.fn(), plan: vi.fn(), inspect: vi.fn(), read: vi.fn(), reveal: vi.fn(),
    create: vi.fn(async (..._a: unknown[]) => created), discardNew: vi.fn(async () => undefined), ...over,
  });

  it("sends the forge accounts only with a clone URL, and records the manifest", async () => {
    const c = client();
    const creds = memoryCredentials({ "forge:a": JSON.stringify({ id: "a", provider: "github", label: "A", baseUrl: "https://github.com", token: "t" }) });
    const records = { createFromManifest: vi.fn(async (m: { project_id: string }) => ({ id: m.project_id }) as never), get: vi.fn(), list: vi.fn() };
    const now = () => new Date("2026-01-01T00:00:00.123Z");
    await createProject({ client: c, credentials: creds, projects: records, now }, { name: "App" }, null);
    expect(c.create).toHaveBeenLastCalledWith({ name: "App" }, "2026-01-01T00:00:00Z", [], null);
    await createProject({ client: c, credentials: creds, projects: records, now }, { name: "App", clone: "https://github.com/o/r" }, "a");
    expect(c.create.mock.calls[1][2]).toHaveLength(1);
    expect(c.create.mock.calls[1][3]).toBe("a");
    expect(records.createFromManifest).toHaveBeenCalledWith(created.manifest);
  });

  it("reads the new folder's report beside the recording, for the project's page to take once while fresh", async () => {
    let recorded = false;
    let inspectedBeforeRecorded = false;
    const c = client({ inspect: vi.fn(async (s: string) => { inspectedBeforeRecorded = !recorded; return { projectId: s } as never; }) });
    const records = {
      createFromManifest: vi.fn(async (m: { project_id: string }) => { await new Promise((r) => setTimeout(r, 5)); recorded = true; return { id: m.project_id } as never; }),
      get: vi.fn(), list: vi.fn(),
    };
    const made = await createProject({ client: c, credentials: memoryCredentials(), projects: records }, { name: "App" }, null);
    expect(c.inspect).toHaveBeenCalledWith("prj_1");
    expect(inspectedBeforeRecorded).toBe(true);
    await expect(made.report).resolves.toEqual({ projectId: "prj_1" });
    const cases: { hand: [string, number]; take: [string, number]; got: boolean }[] = [
      { hand: ["prj_1", 0], take: ["prj_1", 9_000], got: true },
      { hand: ["prj_1", 0], take: ["prj_2", 1], got: false },
      { hand: ["prj_1", 0], take: ["prj_1", 10_001], got: false },
    ];
    for (const { hand, take, got } of cases) {
      handOverReport(hand[0], made.report, hand[1]);
      expect(takeHandedOverReport(take[0], take[1]) !== null).toBe(got);
    }
    handOverReport("prj_1", made.report, 0);
    expect(takeHandedOverReport("prj_1", 1)).toBe(made.report);
    expect(takeHandedOverReport("prj_1", 2)).toBeNull();
  });

  it("without the account's stores nothing is sent", async () => {
    const c = client();
    await expect(createProject({ client: c }, { name: "App" }, null)).rejects.toMatchObject({ message: NOT_LOADED });
    expect(c.create).not.toHaveBeenCalled();
  });

  it("a record that fails takes the folder away; a failed discard names the folder", async () => {
    const records = { createFromManifest: vi.fn(async () => { throw new Error("disk full"); }), get: vi.fn(), list: vi.fn() };
    const c = client();
    await expect(createProject({ client: c, credentials: memoryCredentials(), projects: records }, { name: "App" }, null))
      .rejects.toMatchObject({ code: "projects_file_not_saved", message: "The Project could not be saved in Ferngrove: disk full" });
    expect(c.discardNew).toHaveBeenCalledWith("prj_1", "2026-01-01T00:00:00Z");
    const stuck = client({ discardNew: vi.fn(async () => { throw { code: "projects_failed", message: "busy" }; }) });
    await expect(createProject({ client: stuck, credentials: memoryCredentials(), projects: records }, { name: "App" }, null))
      .rejects.toMatchObject({ message: "The Project could not be saved in Ferngrove: disk full The folder /home/u/.oru/projects/app was left on this computer." });
  });
});

describe("the project page and the assistant's tools", () => {
  it("labels every state and the recorded repositories the folder lacks", () => {
    const lines = repositoryLines({
      projectId: "prj_1", name: "A", folder: "a", issues: [],
      repositories: [
        { repositoryId: "1", alias: "a", state: { kind: "ready", branch: "main" } },
        { repositoryId: "2", alias: "b", state: { kind: "ready" } },
        { repositoryId: "3", alias: "c", state: { kind: "missing" } },
        { repositoryId: "4", alias: "d", state: { kind: "notADirectory" } },
        { repositoryId: "5", alias: "e", state: { kind: "notAGitRepository" } },
        { repositoryId: "6", alias: "f", state: { kind: "unreadable" } },
      ],
    }, [{ alias: "a" }, { alias: "g" }]);
    expect(lines.map((l) => l.label)).toEqual([
      "On main", "Ready", "Missing from the folder", "Not a folder", "Not a git repository", "Can’t be read", "Not in the folder",
    ]);
  });

  it("tools answer JSON, null for a project not here, and stop when the run was replaced", async () => {
    let current = true;
    const client = {
      inspect: vi.fn(async (s: string) => { if (s === "gone") throw { code: "projects_not_on_device", message: "not here" }; return { projectId: s }; }),
      read: vi.fn(async () => { current = false; return { ok: true }; }),
      reveal: vi.fn(async () => { throw { code: "projects_denied", message: "no" }; }),
    };
    const tools = projectTools(client as never, () => current);
    expect(await tools.locate("prj_1")).toBe('{"projectId":"prj_1"}');
    expect(await tools.locate("gone")).toBeNull();
    await expect(tools.reveal('{"kind":"oruFolder"}')).rejects.toThrow("projects_denied: no");
    client.inspect.mockRejectedValueOnce({ code: "projects_not_on_device", message: "x" });
    await expect(tools.read('{"op":"status"}')).rejects.toThrow("oru_run_superseded");
    await expect(tools.locate("prj_1")).rejects.toThrow("oru_run_superseded");
    current = true;
    client.reveal.mockRejectedValueOnce({ code: "projects_not_on_device", message: "not here" });
    await expect(tools.reveal('{"kind":"project","selector":"prj_2"}')).rejects.toThrow("project_not_on_device: not here");
  });
});
