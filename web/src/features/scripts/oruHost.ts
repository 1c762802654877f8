// The assistant's side of a Script: its source read; replaced, or formatted
// with the formatter the screen's Format uses, and written as an edit is
// (core/workspace/assistantEdit: inside the hand-over with an open screen,
// the replaced source kept in the Script's history); run in the script
// worker over the snapshot the screen builds, its changes kept as a review;
// and a review's changes, all or some, applied through the screen's own
// apply, once, and refused with the screen's texts when the review no
// longer matches the Script. Which Scripts the assistant may change or run
// is the engine's rule; this only does what it asks.
import type { LogLine, Mutation, StreamRun } from "@ferngrove/stream-wasm/module";
import type { WorkspaceServices } from "../../core/workspace/services";
import { editStored, type StoredKind } from "../../core/workspace/assistantEdit";
import { handOver } from "../../core/workspace/barrier";
import { ScriptWorker, runScript } from "../../core/scripts/runner";
import { LanguageService } from "../../core/scripts/language";
import { serviceDecisions } from "../../core/scripts/decide";
import { SOURCE_CHANGED, STALE, UNKNOWN_SCRIPT_ERROR, changeLabel, errorPosition, outcomeText, sourceHash } from "../../core/scripts/review";
import { applyChanges } from "../../core/data/scripts/apply";
import { readSnapshot } from "../../core/data/scripts/snapshot";
import { TEXT } from "./texts";

const SOURCE: StoredKind<string> = { parse: (content) => content, serialize: (text) => text, unreadable: "its source cannot be read" };

// What a run tells of its log: the first lines, each cut, so a script that
// logs in a loop does not fill the model's reading.
export const LOG_LINES = 100;
export const LOG_LINE_CHARS = 500;
export const noRun = (run: number) => `there is no run ${run} of this Script; run it with stream_run first`;
export const noChange = (n: number, total: number) =>
  `there is no change ${n}; the run listed ${total === 1 ? "change 1" : `changes 1 to ${total}`}`;
export const twice = (n: number) => `change ${n} is named twice`;
const GONE = "the Script is gone";
const FORMAT_UNANSWERED = "the formatter did not answer";

export interface ScriptsHostOptions {
  // Compiles and runs a script over a snapshot, decision rounds included.
  run?(source: string, input: Record<string, unknown>): Promise<StreamRun>;
  // The whole source formatted as the screen's Format formats it.
  format?(source: string): Promise<string>;
  now?(): Date;
  newId?(): string;
}

interface Review {
  run: number;
  hash: string;
  profileId: string;
  ok: boolean;
  mutations: Mutation[];
  state: "open" | "applying" | "consumed";
}

// Lines of text: a last line break ends the last line rather than
// starting an empty one.
const lineCount = (text: string) => (text === "" ? 0 : text.replace(/\n$/, "").split("\n").length);
const cut = (text: string, max: number) => (text.length > max ? `${text.slice(0, max)}…` : text);

export function scriptsHost(s: WorkspaceServices, o: ScriptsHostOptions = {}) {
  let worker: ScriptWorker | null = null;
  let language: LanguageService | null = null;
  const run = o.run ?? ((source, input) => runScript((worker ??= new ScriptWorker()), source, input, serviceDecisions()));
  const format = o.format ?? (async (source) => (await (language ??= new LanguageService()).format(source, 0)).text);
  const now = o.now ?? (() => new Date());
  const newId = o.newId ?? (() => crypto.randomUUID());
  // Each Script's newest run and its review (a newer run makes the one
  // before stale), and which Script each run was of.
  const newest = new Map<string, number>();
  const reviews = new Map<string, Review>();
  const runOf = new Map<number, string>();
  let runs = 0;

  // The stored Script once a screen that has it open saved what it holds.
  const stored = (fileId: string) => handOver(fileId, async () => {
    const opened = await s.files.open(fileId);
    if (!opened || opened.file.trashedAt) throw new Error(GONE);
    const profileId = opened.file.profileId;
    if (typeof profileId !== "string" || !profileId) throw new Error(TEXT.noProfile);
    return { source: String(opened.file.content ?? ""), profileId };
  });

  return {
    async read(fileId: string) {
      const opened = await s.files.open(fileId);
      if (!opened || opened.file.trashedAt) throw new Error(GONE);
      const source = String(opened.file.content ?? "");
      return { source, lines: lineCount(source) };
    },

    write: (fileId: string, e: { source?: string }) => editStored(s, fileId, SOURCE, (before) => {
      const source = e.source ?? "";
      return { doc: source, result: { lines: lineCount(source), before: lineCount(before), same: source === before } };
    }),

    format: (fileId: string) => editStored(s, fileId, SOURCE, async (before) => {
      let text: string;
      try {
        text = await format(before);
      } catch {
        throw new Error(FORMAT_UNANSWERED);
      }
      return { doc: text, result: { changed: text !== before, lines: lineCount(text) } };
    }),

    async run(fileId: string) {
      const { source, profileId } = await stored(fileId);
      const no = ++runs;
      runOf.set(no, fileId);
      newest.set(fileId, no);
      reviews.delete(fileId);
      const [input, hash] = await Promise.all([readSnapshot(s, profileId, now()), sourceHash(source)]);
      const result = await run(source, input);
      // A run of this Script started meanwhile is the newer review.
      if (newest.get(fileId) === no)
        reviews.set(fileId, { run: no, hash, profileId, ok: result.ok, mutations: result.ok ? result.mutations : [], state: "open" });
      const error = result.ok ? undefined : result.error || UNKNOWN_SCRIPT_ERROR;
      const at = error ? errorPosition(error) : null;
      const line = at ? source.split("\n")[at.line - 1] : undefined;
      return {
        run: no, ok: result.ok,
        ...(error !== undefined ? { error } : {}),
        ...(at && line !== undefined ? { at: { line: at.line, column: at.column, text: cut(line.trim(), LOG_LINE_CHARS) } } : {}),
        changes: result.ok ? result.mutations.map((m) => changeLabel(m)) : [],
        logs: result.logs.slice(0, LOG_LINES).map((l: LogLine) => ({ level: l.level, message: cut(l.message, LOG_LINE_CHARS) })),
        moreLogs: Math.max(0, result.logs.length - LOG_LINES),
        decisions: result.decisions.length,
      };
    },

    async apply(fileId: string, e: { run?: number; changes?: number[] }) {
      const no = Number(e.run);
      if (runOf.get(no) !== fileId) throw new Error(noRun(no));
      const r = reviews.get(fileId);
      if (!r || r.run !== no) throw new Error(STALE);
      if (r.state !== "open") throw new Error(TEXT.consumed);
      if (!r.ok || r.mutations.length === 0) throw new Error(TEXT.nothingApplied);
      const numbers = e.changes ?? r.mutations.map((_, i) => i + 1);
      const seen = new Set<number>();
      for (const n of numbers) {
        if (!Number.isInteger(n) || n < 1 || n > r.mutations.length) throw new Error(noChange(n, r.mutations.length));
        if (seen.has(n)) throw new Error(twice(n));
        seen.add(n);
      }
      // Taken before the first await: a second apply of the same review
      // meanwhile is refused, never carried out beside this one.
      r.state = "applying";
      try {
        const now = await stored(fileId);
        if (now.profileId !== r.profileId) throw new Error(STALE);
        if ((await sourceHash(now.source)) !== r.hash) throw new Error(SOURCE_CHANGED);
      } catch (err) {
        r.state = "open";
        throw err;
      }
      // Consumed before the first change is written, as on the screen: a
      // failure half-way never lets any of them be applied twice.
      r.state = "consumed";
      const chosen = numbers.map((n) => r.mutations[n - 1]);
      const out = await applyChanges(s, chosen, { profileId: r.profileId, templates: {}, newId });
      return {
        applied: out.applied, total: out.total, stopped: out.reason !== undefined, outcome: outcomeText(out),
        changes: chosen.slice(0, out.applied).map((m) => changeLabel(m)),
      };
    },
  };
}
