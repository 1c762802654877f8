// The assistant's Script tools through the real oru engine over a store in
// memory, with the real compiler and stream engine: what each tool answers
// and leaves stored, the way back from its edits, the review a run keeps
// and the ways an apply of it is refused, and which Scripts it may touch.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import * as esbuild from "esbuild-wasm";
import { load as loadOru } from "@ferngrove/oru-wasm";
import { testEngine } from "../../../scripts/test-engine.mjs";
import { oruHostServices } from "../../core/workspace/oruHost";
import type { WorkspaceServices } from "../../core/workspace/services";
import { testWorkspace } from "../../core/workspace/testing/workspace";
import { oruSteps, restoreFirstVersion } from "../../core/workspace/testing/oru";
import type { RecordStore } from "../../core/store/records";
import { COMPILE_OPTIONS, compileMessages, scriptHost, type CompileOutcome, type WorkerRequest } from "../../core/scripts/host";
import { runScript } from "../../core/scripts/runner";
import { formatScript } from "../../core/scripts/format";
import { SOURCE_CHANGED, STALE } from "../../core/scripts/review";
import { DocumentSaver } from "../../core/workspace/documentSaver";
import { saverHandOver } from "../../core/workspace/documentSession";
import { BARRIER_NOTICE } from "../../core/workspace/barrier";
import { TEXT } from "./texts";
import { scriptsHost } from "./oruHost";
import scriptsArea from "./index";

const oru = await loadOru();

// The script worker's two steps, in this thread.
let worker: Parameters<typeof runScript>[0];
beforeAll(async () => {
  const { module, engine } = await testEngine("stream");
  const stream = module.createStreamModule(engine);
  const handle = scriptHost({
    compiler: async () => async (source: string) => {
      try {
        const out = await esbuild.transform(source, COMPILE_OPTIONS);
        return { code: out.code, map: out.map };
      } catch (e) {
        return { messages: compileMessages(e)! };
      }
    },
    engine: async () => (code: string, input: string) => stream.runStream(code, input),
  });
  const ask = async (req: WorkerRequest) => {
    const reply = await handle(req);
    if (reply.kind === "error") throw new Error(reply.error);
    return reply;
  };
  worker = {
    compile: async (source) => ((await ask({ id: 1, kind: "compile", source })) as { outcome: CompileOutcome }).outcome,
    run: async (code, input) => ((await ask({ id: 2, kind: "run", code, input })) as { result: string }).result,
  };
  await esbuild.transform("1", COMPILE_OPTIONS);
}, 120_000);
afterAll(() => esbuild.stop?.());

const workspace = testWorkspace();
let s: WorkspaceServices;
let store: RecordStore;
let scripts: ReturnType<typeof scriptsHost>;
beforeEach(async () => {
  ({ s, store } = await workspace.open());
  let ids = 0;
  scripts = scriptsHost(s, {
    run: (source, input) => runScript(worker, source, input),
    format: async (source) => formatScript(source, 0).text,
    now: () => new Date(2027, 0, 10, 9, 30),
    newId: () => `link${++ids}`,
  });
});
const host = () => ({ ...oruHostServices(s), scripts });
const run = oruSteps(host);

const TIDY = `for (const t of fg.tasks) {
  if (!t.completed && t.priority >= 3) fg.completeTask(t.id);
}
fg.createTask("Water the ferns", 2);
console.log("open", fg.tasks.filter((t) => !t.completed).length);
`;

async function script(source = TIDY, fields: Record<string, unknown> = { oruExecute: true }, title = "Tidy") {
  const id = String((await s.files.create({ title, format: "stream", content: source, profileId: "human" })).id);
  if (Object.keys(fields).length) await s.files.save((await s.files.open(id))!, fields);
  return id;
}
const source = async (id: string) => (await s.files.open(id))!.file.content;
const versions = async (id: string) => (await s.history.snapshotsForEntity("file", id)).length;
const titles = async () => (await s.tasks.list({ profileId: "human" })).map((t) => `${t.completed ? "x" : " "} ${t.title}`).sort();

describe("Script tools", () => {
  it("are offered with the Scripts area's host; those that change the workspace are undoable", () => {
    const names = ["stream_read", "stream_write", "stream_format", "stream_run", "stream_apply"];
    const offered = (h: Record<string, unknown>) => oru.offeredTools(h).map((t) => t.name).filter((n) => names.includes(n));
    expect([offered({ ...oruHostServices(s), ...scriptsArea.oruHosts!(s) }), offered(oruHostServices(s)), names.map((n) => oru.oruToolUndoable(n))])
      .toEqual([names, [], [false, true, true, false, true]]);
  });

  it("read, write and format the source, each edit keeping the version it replaced", async () => {
    const id = await script("fg.createTask( 'a' )");
    await run([
      ["stream_read", { id }, true, `Script "Tidy" (id ${id}), 1 line. Oru may change and run it.\n\nfg.createTask( 'a' )`],
      ["stream_write", { id, source: "const n=fg.tasks.length\nif(n>0){fg.createTask('Review '+n)}" }, true,
        'Wrote the source of "Tidy": 2 lines (it had 1). Run it with stream_run to see what it proposes.'],
      ["stream_format", { id }, true, 'Formatted "Tidy": 2 lines now.'],
      ["stream_format", { id }, true, '"Tidy" is formatted already; nothing changed.'],
    ]);
    expect(await source(id)).toBe("const n = fg.tasks.length;\nif (n > 0) { fg.createTask('Review ' + n); }");
    expect(await restoreFirstVersion(s, id)).toBe(2);
    expect(await source(id)).toBe("fg.createTask( 'a' )");
  });

  it("run proposes changes without applying them; apply makes them once, through the screen's apply", async () => {
    const urgent = await s.tasks.create({ title: "Repot", priority: 4, profileId: "human" });
    await s.tasks.create({ title: "Sweep", priority: 1, profileId: "human" });
    const id = await script();
    await run([["stream_run", { id }, true, `Run 1 of "Tidy" proposes 2 changes; none is applied yet:\n1. completed task "Repot"\n2. task "Water the ferns" (p2)\n` +
      "Apply all or some of them with stream_apply and run 1.\n\nIts log:\n[log] open 2"]]);
    expect(await titles()).toEqual(["  Repot", "  Sweep"]);
    await run([
      ["stream_apply", { id, run: 1 }, true, 'Applied 2 changes.\nApplied from "Tidy":\n1. completed task "Repot"\n2. task "Water the ferns" (p2)'],
      ["stream_apply", { id, run: 1 }, false, `Could not apply the Script's changes: ${TEXT.consumed}`],
    ]);
    expect(await titles()).toEqual(["  Sweep", "  Water the ferns", "x Repot"]);
    expect((await s.tasks.get(urgent.id))!.completed).toBe(true);
  });

  it("applies only the changes named, in the run's order", async () => {
    await s.tasks.create({ title: "Repot", priority: 4, profileId: "human" });
    const id = await script();
    await run([
      ["stream_run", { id }, true, /^Run 1 of "Tidy" proposes 2 changes/],
      ["stream_apply", { id, run: 1, changes: [3] }, false, "Could not apply the Script's changes: there is no change 3; the run listed changes 1 to 2."],
      ["stream_apply", { id, run: 1, changes: [2, 2] }, false, "Could not apply the Script's changes: change 2 is named twice."],
      ["stream_apply", { id, run: 1, changes: [2] }, true, 'Applied 1 change.\nApplied from "Tidy":\n1. task "Water the ferns" (p2)'],
    ]);
    expect(await titles()).toEqual(["  Repot", "  Water the ferns"]);
  });

  it("a change that fails stops the rest; those before it stay applied", async () => {
    const id = await script('fg.createTask("First");\nfg.completeTask(fg.tasks[0].id);\nfg.createTask("Third");');
    await s.tasks.create({ title: "Pot up", profileId: "human" });
    // The workspace refuses the second change when it is applied.
    const tasks = Object.assign(Object.create(s.tasks), { setCompleted: async () => { throw new Error("The task list is locked"); } });
    scripts = scriptsHost({ ...s, tasks }, { run: (text, input) => runScript(worker, text, input) });
    await run([
      ["stream_run", { id }, true, /proposes 3 changes/],
      ["stream_apply", { id, run: 1 }, false, "Applied 1 of 3 changes before stopping. The task list is locked. Review is consumed; inspect existing results before running again.\n" +
        'Applied from "Tidy":\n1. task "First"'],
      ["stream_apply", { id, run: 1 }, false, `Could not apply the Script's changes: ${TEXT.consumed}`],
    ]);
    expect(await titles()).toEqual(["  First", "  Pot up"]);
  });

  it("refuses a review that no longer matches the Script, with the screen's texts, and applies nothing", async () => {
    const id = await script();
    await run([
      ["stream_run", { id }, true, /^Run 1 /],
      ["stream_write", { id, source: `${TIDY}// changed\n` }, true, /^Wrote/],
      ["stream_apply", { id, run: 1 }, false, `Could not apply the Script's changes: ${SOURCE_CHANGED}`],
      ["stream_run", { id }, true, /^Run 2 /],
      ["stream_run", { id }, true, /^Run 3 /],
      ["stream_apply", { id, run: 2 }, false, `Could not apply the Script's changes: ${STALE}`],
      ["stream_apply", { id, run: 9 }, false, "Could not apply the Script's changes: there is no run 9 of this Script; run it with stream_run first."],
    ]);
    const other = await script(TIDY, { oruExecute: true }, "Other");
    await run([["stream_apply", { id: other, run: 3 }, false, "Could not apply the Script's changes: there is no run 3 of this Script; run it with stream_run first."]]);
    // Leave taken back after the run: the apply is refused as any change is.
    await s.files.save((await s.files.open(id))!, { oruExecute: false });
    await run([["stream_apply", { id, run: 3 }, false, `Could not apply the Script's changes: the user has not let Oru change or run "Tidy", so Oru may only read it.`]]);
    expect(await titles()).toEqual([]);
  });

  it.each([
    ["a failed compile", "fg.createTask(", false, /^Run 1 of "Tidy" failed: This script doesn't compile\.\nLine 1, column 15: Unexpected end of file\nLine 1: fg\.createTask\($/],
    ["a thrown error with its line", 'fg.createTask("a");\nthrow new Error("no soil");', false, /^Run 1 of "Tidy" failed: .*no soil.*\nLine 2: throw new Error\("no soil"\);$/s],
    ["a script that only logs", 'console.warn("nothing to do")', true, 'Run 1 of "Tidy": This script made no changes, so nothing was applied.\n\nIts log:\n[warn] nothing to do'],
  ])("%s: the run says so, and there is nothing to apply", async (_, text, ok, said) => {
    const id = await script(text);
    await run([
      ["stream_run", { id }, ok, said],
      ["stream_apply", { id, run: 1 }, false, `Could not apply the Script's changes: ${TEXT.nothingApplied}`],
    ]);
    expect(await titles()).toEqual([]);
  });

  it("touches only what the user lets it: a table per action over each kind of Script", async () => {
    const allowed = await script("fg.createTask('x')");
    const readOnly = await script("fg.createTask('x')", {}, "Plain");
    const hidden = await script("fg.createTask('x')", { oruAccess: false, oruExecute: true }, "Hidden");
    const trashed = await script("fg.createTask('x')", { oruExecute: true }, "Binned");
    await s.files.trash(trashed);
    const shared = await script("fg.createTask('x')", { oruExecute: true }, "Shared");
    await store.transaction(async (tx) => tx.put("files", { ...(await tx.get("files", shared))!, collab: { scopeId: "s-1", role: "owner" } }));
    const note = String((await s.files.create({ title: "Plan", content: "# Plan", profileId: "human" })).id);
    const none = "no file with that id";
    const table: [string, string, string | null][] = [
      [readOnly, "Oru may only read it: the user has not let Oru change or run it.", `the user has not let Oru change or run "Plain", so Oru may only read it.`],
      [shared, "It is shared, so it is view-only.", "Shared script editing and execution await their V2 owner. Source remains view-only."],
      [hidden, none, none], [trashed, none, none], [note, '"Plan" is not a Script', '"Plan" is not a Script'],
    ];
    const before = new Map<string, string>();
    for (const [id] of table) before.set(id, await source(id));
    for (const [id, read, refused] of table) {
      const failing = (what: string) => `Could not ${what}: ${refused}${/[.]$/.test(refused!) ? "" : "."}`;
      await run([
        ["stream_read", { id }, !read.endsWith("id") && !read.endsWith("Script"),
          read.endsWith("id") || read.endsWith("Script") ? `Could not read the Script: ${read}.` : new RegExp(`\\. ${read.replace(/[.()]/g, "\\$&")}\n\nfg\\.createTask`)],
        ["stream_write", { id, source: "fg.createTask('y')" }, false, failing("write the Script")],
        ["stream_format", { id }, false, failing("format the Script")],
        ["stream_run", { id }, false, failing("run the Script")],
        ["stream_apply", { id, run: 1 }, false, failing("apply the Script's changes")],
      ]);
    }
    // A Script's source is not edited around the Script tools either.
    await run([["file_replace_text", { id: readOnly, find: "'x'", replace: "'y'" }, false, 'Could not edit the file: "Plain" is a Script; its source is changed with stream_write.']]);
    for (const [id] of table) expect([id, await source(id), await versions(id)]).toEqual([id, before.get(id), 0]);
    expect(await titles()).toEqual([]);
    await run([["stream_run", { id: allowed }, true, /^Run 1 of "Tidy" proposes 1 change;/]]);
  });
});

describe("a Script open on its screen while the assistant writes it", () => {
  beforeEach(() => void vi.stubGlobal("window", Object.assign(new EventTarget(), { document: new EventTarget() })));

  // The Script screen's saver and hand-over, as it wires them.
  async function opened(id: string) {
    let held = await source(id);
    const shown: (string | null)[] = [];
    const saver: DocumentSaver<string> = new DocumentSaver<string>({
      files: s.files, parse: (c) => c, serialize: (t) => t, current: () => held,
      reconcile: (_base, local) => local, adopt: (t) => { held = t; }, notice: (n) => shown.push(n.kind),
      beforeSave: (o, first) => s.history.beforeSave(o, first),
    }, (await s.files.open(id))!);
    const off = saverHandOver<string>({
      id, files: s.files, saver: () => saver, active: () => true, lock: (t) => shown.push(t), flush: () => saver.flush(),
      parse: (c) => c, adopt: (t) => { held = t; }, gone: () => shown.push("gone"), unreadable: () => shown.push("unreadable"),
    }).attach(window);
    const type = (t: string) => { held = t; saver.edited(); };
    return { shown, type, held: () => held, off, saver };
  }

  it("saves what was typed before the assistant reads or writes it, then shows what it wrote", async () => {
    const id = await script("fg.createTask('a')");
    const screen = await opened(id);
    screen.type("fg.createTask('typed')");
    await run([["stream_run", { id }, true, /proposes 1 change;[^]*1\. task "typed"/]]);
    screen.type("fg.createTask('typed again')");
    await run([["stream_write", { id, source: "fg.createTask('from Oru')" }, true, /^Wrote/]]);
    expect([screen.held(), await source(id), screen.shown]).toEqual([
      "fg.createTask('from Oru')", "fg.createTask('from Oru')", [BARRIER_NOTICE, null, BARRIER_NOTICE, null],
    ]);
    // The typed version is the one the write kept.
    const kept = (await s.history.snapshotsForEntity("file", id)).sort((a, b) => Number(a.id.slice(2)) - Number(b.id.slice(2)));
    await s.history.restore((await s.files.open(id))!, await s.history.resolve(kept.at(-1)!.id), null);
    expect(await source(id)).toBe("fg.createTask('typed again')");
    screen.off();
    await screen.saver.close();
  });
});
