// The assistant's project tools through the real engine and the desktop's
// real project commands (fg-invoke runs them through the application's
// command table, as the window does) over a project made here with a git
// repository: reads, the refusals the model reads, and a folder that cannot
// be shown without a file manager.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { execFileSync, spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";
import { load as loadOru } from "@ferngrove/oru-wasm";
import { projectsClient, type CreatedProject } from "../../core/projects/client";
import { projectTools } from "../../core/projects/tools";
import type { Invoke } from "../../platform/shell/lazyInvoke";
import type { InvokeArgs } from "../../platform/shell/core";
import { TEST_NOW } from "../../core/workspace/testing/workspace";

const oru = await loadOru();

const FG_INVOKE = process.env.FG_INVOKE ?? fileURLToPath(new URL("../../../../build/tools/fg-invoke/fg-invoke", import.meta.url));
const API = "http://127.0.0.1:9";

let home: string;
let native: ChildProcessWithoutNullStreams;
const waiting: { resolve(v: unknown): void; reject(e: unknown): void }[] = [];
let chain = Promise.resolve();
// One fg-invoke for the file, one line per command in order, as the window's
// shell keeps its states between calls.
const invoke: Invoke = <T,>(cmd: string, args: InvokeArgs = {}) => new Promise<T>((resolve, reject) => {
  chain = chain.then(() => new Promise<void>((done) => {
    waiting.push({ resolve: (v) => { resolve(v as T); done(); }, reject: (e) => { reject(e); done(); } });
    native.stdin.write(`${cmd} ${JSON.stringify(args)}\n`);
  }));
});
const client = () => projectsClient(() => API, async () => invoke);
const host = () => ({ projects: projectTools(client(), () => true) });
let made: CreatedProject;
let repo: string;

beforeAll(async () => {
  home = mkdtempSync(join(tmpdir(), "fg-oru-projects-"));
  native = spawn(FG_INVOKE, ["-"], { env: { ...process.env, HOME: home }, stdio: ["pipe", "pipe", "pipe"] });
  createInterface({ input: native.stdout }).on("line", (line) => {
    if (line.startsWith("event ")) return;
    const w = waiting.shift();
    if (!w) return;
    const parse = (t: string) => { try { return JSON.parse(t) as unknown; } catch { return t; } };
    if (line.startsWith("ok ")) w.resolve(parse(line.slice(3)));
    else w.reject(parse(line.replace(/^error /, "")));
  });
  made = await client().create({ name: "Fern App" }, "2027-01-10T09:00:00Z", [], null);
  repo = join(made.path, "repos", "fern-app");
  mkdirSync(join(repo, "src"));
  writeFileSync(join(repo, "README.md"), "# Fern App\n\nWaters ferns.\n");
  writeFileSync(join(repo, "src", "water.js"), "export function water(fern) {\n  return fern + 1;\n}\n\nexport class Pot {}\n");
  const git = (...a: string[]) => execFileSync("git", ["-c", "user.name=Tester", "-c", "user.email=t@example.org", ...a], { cwd: repo });
  git("add", "-A");
  git("commit", "-qm", "First sprout");
  writeFileSync(join(repo, "README.md"), "# Fern App\n\nWaters ferns weekly.\n");
  writeFileSync(join(repo, "notes.txt"), "new\n");
}, 60_000);
afterAll(() => {
  native?.stdin.end();
  rmSync(home, { recursive: true, force: true });
});

interface Result { ok: boolean; content: string }
async function act(name: string, args: Record<string, unknown>): Promise<Result> {
  const action = oru.toolCallToAction({ id: "call", name, arguments: args });
  if (!action) throw new Error(`no tool ${name}`);
  return JSON.parse(await oru.executeActionHosted(action, host(), TEST_NOW)) as Result;
}

describe("project tools", () => {
  it("describe, list, search, read, outline and show git state of a project's repository", async () => {
    const id = made.manifest.project_id;
    const table: [string, Record<string, unknown>, boolean, string | RegExp][] = [
      ["project_describe", { project: "fern-app" }, true, `Project "Fern App" (id ${id}, folder fern-app):\n- repository fern-app: ready on main`],
      ["project_describe", { project: id }, true, /^Project "Fern App" /],
      ["project_list_files", { project: "fern-app" }, true, '3 files in fern-app of "Fern App":\n- README.md\n- notes.txt\n- src/water.js'],
      ["project_list_files", { project: "fern-app", under: "src" }, true, '1 file in fern-app of "Fern App":\n- src/water.js'],
      ["project_search", { project: "fern-app", query: "fern", limit: 2 }, true,
        /^2 matches in fern-app of "Fern App":\n- README.md:3: Waters ferns weekly\.\n- src\/water\.js:1: export function water\(fern\) \{\n\(More matches follow; narrow the search with under\.\)$/],
      ["project_search", { project: "fern-app", query: "cactus" }, true, 'No line in fern-app of "Fern App" contains "cactus".'],
      ["project_read", { project: "fern-app", path: "README.md" }, true, '# README.md in fern-app of "Fern App"\n\n# Fern App\n\nWaters ferns weekly.\n'],
      ["project_outline", { project: "fern-app", path: "src/water.js" }, true,
        'Outline of src/water.js in fern-app of "Fern App":\n- function water (line 1): export function water(fern) {\n- type Pot (line 5): export class Pot {}'],
      ["project_git_status", { project: "fern-app" }, true, 'fern-app of "Fern App" is on main; 2 changed files:\n- .M README.md\n- ?? notes.txt'],
      ["project_git_status", { project: "fern-app", includeUntracked: false }, true, 'fern-app of "Fern App" is on main; 1 changed file:\n- .M README.md'],
      ["project_git_diff", { project: "fern-app" }, true, /^Changes in fern-app of "Fern App":\n\ndiff --git a\/README\.md b\/README\.md\n[^]*-Waters ferns\.\n\+Waters ferns weekly\.\n$/],
      ["project_git_diff", { project: "fern-app", staged: true }, true, 'No staged changes in fern-app of "Fern App".'],
      ["project_git_log", { project: "fern-app" }, true, /^Latest commits in fern-app of "Fern App":\n- [0-9a-f]{10} First sprout \(.+\)$/],
    ];
    for (const [name, args, ok, text] of table) {
      const r = await act(name, args);
      expect([r.ok, r.content], `${name} ${JSON.stringify(args)}`).toEqual([ok, typeof text === "string" ? text : expect.stringMatching(text)]);
    }
  });

  it("says which files a search could not read, and when it stopped before reading them all", async () => {
    mkdirSync(join(repo, "legacy"));
    writeFileSync(join(repo, "legacy", "main.c"), Buffer.from("#include <stdio.h> /* caf\xe9 */\n", "latin1"));
    writeFileSync(join(repo, "legacy", "water.c"), "#include \"water.h\"\n");
    mkdirSync(join(repo, "big"));
    // Sparse files of the search's largest size: 17 of them pass the bytes
    // one call reads, so the page stops at the 17th.
    for (let i = 10; i < 27; i++) execFileSync("truncate", ["-s", "4M", join(repo, "big", `f${i}`)]);
    const table: [Record<string, unknown>, string][] = [
      [{ under: "legacy", query: "include" },
        '1 match in fern-app of "Fern App":\n- legacy/water.c:1: #include "water.h"\n(1 file was not searched: 1 not UTF-8 text.)'],
      [{ under: "legacy", query: "stdio" },
        'No line in fern-app of "Fern App" contains "stdio".\n(1 file was not searched: 1 not UTF-8 text.)'],
      [{ under: "big", query: "fern" },
        'No line in fern-app of "Fern App" contains "fern" in the files read so far.\n(The search stopped before reading every file; narrow it with under.)\n(16 files were not searched: 16 binary.)'],
    ];
    for (const [args, text] of table) {
      const r = await act("project_search", { project: "fern-app", ...args });
      expect([r.ok, r.content], JSON.stringify(args)).toEqual([true, text]);
    }
    rmSync(join(repo, "legacy"), { recursive: true });
    rmSync(join(repo, "big"), { recursive: true });
  });

  it("refuses what the native side refuses, with its reason, and repositories that are not there", async () => {
    const table: [string, Record<string, unknown>, string | RegExp][] = [
      ["project_read", { project: "fern-app", path: "../secret" }, /^Reading fern-app of "Fern App" failed: projects_failed: .*parent traversal components are forbidden\.$/],
      ["project_read", { project: "fern-app", path: "nope.txt" }, /^Reading fern-app of "Fern App" failed: projects_/],
      ["project_describe", { project: "elsewhere" }, /^Could not find the project: projects_invalid: invalid project: no workspace folder named elsewhere\.$/],
      ["project_list_files", { project: "fern-app", repository: "web" }, '"Fern App" has no repository "web"; its repositories: fern-app.'],
      ["project_show_folder", { project: "fern-app" }, /^Could not show the folder: projects_failed: /],
    ];
    for (const [name, args, text] of table) {
      const r = await act(name, args);
      expect([r.ok, r.content], `${name} ${JSON.stringify(args)}`).toEqual([false, typeof text === "string" ? text : expect.stringMatching(text)]);
    }
    rmSync(repo, { recursive: true, force: true });
    expect((await act("project_git_log", { project: "fern-app" })).content).toBe('The repository fern-app of "Fern App" is not ready on this device (missing).');
  });

  it("is offered only where the project commands are, and changes nothing", () => {
    const tools = oru.offeredTools(host()).map((t) => [t.name, t.undoable]);
    expect(tools).toEqual(["project_describe", "project_list_files", "project_search", "project_read", "project_outline",
      "project_git_status", "project_git_diff", "project_git_log", "project_show_folder"].map((n) => [n, false]));
    expect(oru.offeredTools({}).some((t) => t.name.startsWith("project_"))).toBe(false);
  });
});
