// The merge engine through its glue: the text merges against git's, the
// word-level merges, and the regions the note editor joins.
import { eq } from "../../tests/helpers.mjs";
import { GIT_CASES } from "./text_cases.mjs";
import { randomUpdateSets } from "./yjs_updates.mjs";

export async function prepare({ engine, importDist, require }) {
  const mergeModule = await importDist("merge/module.js");
  return { merge: mergeModule.createMergeModule(engine), git: require ? gitMerge(require) : null, Y: require?.("yjs") };
}

// `git merge-file --diff3` on three texts, in a folder of its own.
function gitMerge(require) {
  const { execFileSync } = require("node:child_process");
  const { mkdtempSync, writeFileSync, rmSync } = require("node:fs");
  const { join } = require("node:path");
  const { tmpdir } = require("node:os");
  return (local, base, remote) => {
    const dir = mkdtempSync(join(tmpdir(), "fg-merge-"));
    try {
      writeFileSync(join(dir, "l"), local);
      writeFileSync(join(dir, "o"), base);
      writeFileSync(join(dir, "r"), remote);
      const args = ["merge-file", "--diff3", "-p", "-L", "local", "-L", "base", "-L", "remote", "l", "o", "r"];
      try {
        return execFileSync("git", args, { cwd: dir, encoding: "utf8" });
      } catch (e) {
        if (typeof e.status === "number" && e.status > 0 && e.status < 128) return e.stdout; // the number of conflicts
        throw e;
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  };
}

// git's output read back as regions (a side git wrote a line break after
// where the text had none keeps it here; `withBreaks` does the same to ours).
function gitRegions(text) {
  const regions = [];
  const lines = text.match(/[^\n]*\n|[^\n]+$/g) ?? [];
  let clean = "";
  for (let i = 0; i < lines.length; i++) {
    if (!lines[i].startsWith("<<<<<<< local")) {
      clean += lines[i];
      continue;
    }
    if (clean) regions.push({ type: "clean", content: clean });
    clean = "";
    const side = { local: "", base: "", remote: "" };
    let into = "local";
    for (i++; !lines[i].startsWith(">>>>>>> remote"); i++) {
      if (lines[i].startsWith("||||||| base")) into = "base";
      else if (lines[i].startsWith("=======")) into = "remote";
      else side[into] += lines[i];
    }
    regions.push({ local: side.local, remote: side.remote });
  }
  if (clean) regions.push({ type: "clean", content: clean });
  return regions;
}
const withBreak = (s) => (s && !s.endsWith("\n") ? s + "\n" : s);
const withBreaks = (regions) =>
  regions.map((r) => ("type" in r ? r : { local: withBreak(r.local), remote: withBreak(r.remote) }));

// Texts of distinct lines, so that every diff has one best alignment and
// git's and ours must agree exactly: a base and two sides each with a few
// lines changed, inserted or deleted.
function randomTriples(count) {
  let seed = 12345;
  const rand = (n) => ((seed = (seed * 1103515245 + 12345) % 2147483648) % n);
  let fresh = 0;
  const edit = (lines) => {
    const out = [...lines];
    for (let k = rand(4); k >= 0; k--) {
      const at = rand(out.length + 1);
      const kind = rand(3);
      if (kind === 0 && at < out.length) out[at] = `changed ${fresh++}`;
      else if (kind === 1) out.splice(at, 0, `added ${fresh++}`);
      else if (at < out.length) out.splice(at, 1);
    }
    return out;
  };
  const text = (lines, lastBreak) => (lines.length ? lines.join("\n") + (lastBreak ? "\n" : "") : "");
  const out = [];
  for (let i = 0; i < count; i++) {
    const base = Array.from({ length: rand(12) }, (_, j) => `line ${i}.${j}`);
    out.push([text(edit(base), rand(4) > 0), text(base, rand(4) > 0), text(edit(base), rand(4) > 0)]);
  }
  return out;
}

export const cases = ({ git, Y }) => [
  ["merge: the text operations are there", ({ merge }) => {
    for (const op of ["mergeText", "mergeTextStructured", "mergeTextContent", "mergeTextContentStructured", "mergeDocsStructured",
      "mergeDocsContentStructured", "mergeConversationContent", "mergeStoreContent", "mergeFieldLevel", "mergeYjsStates",
      "entityVector", "bumpEntityVector", "bumpFieldVersions", "bumpAllFields", "vectorStrictlyDominates"])
      eq(typeof merge[op], "function", op);
  }],
  ["merge: mergeText writes what git merge-file --diff3 writes", ({ merge }) => {
    for (const [name, local, base, remote, want] of GIT_CASES) {
      if (git) eq(git(local, base, remote), want, `${name}: the table's git output`);
      eq(merge.mergeText(local, base, remote), want, name);
    }
  }],
  ["merge: mergeTextStructured's regions are git's", ({ merge }) => {
    for (const [name, local, base, remote, want] of GIT_CASES) {
      const got = merge.mergeTextStructured(local, base, remote);
      eq(JSON.stringify(withBreaks(got.regions)), JSON.stringify(gitRegions(want)), name);
      eq(got.hasConflicts, want.includes("<<<<<<< local"), `${name}: hasConflicts`);
    }
  }],
  ...(git ? [["merge: random edits of distinct lines merge as git merges them", ({ merge }) => {
    for (const [local, base, remote] of randomTriples(300))
      eq(merge.mergeText(local, base, remote), git(local, base, remote), JSON.stringify([local, base, remote]));
  }]] : []),
  ["merge: the content merges take edits to different words of one line", ({ merge }) => {
    const rows = [
      // [local, base, remote, merged text, conflicted]
      ["the quick fox jumps\n", "the slow fox jumps\n", "the slow fox leaps\n", "the quick fox leaps\n", false],
      ["Tea 2 😀\nmilk\n", "Tea 1\nmilk\n", "Tea 1\nmilk\nbread\n", "Tea 2 😀\nmilk\nbread\n", false],
      ["one red two\n", "one blue two\n", "one green two\n",
        "<<<<<<< local\none red two\n||||||| base\none blue two\n=======\none green two\n>>>>>>> remote\n", true],
      ["a\r\nB c\r\n", "a\r\nb c\r\n", "a\r\nb C\r\n", "a\r\nB C\r\n", false],
    ];
    for (const [local, base, remote, text, conflicted] of rows) {
      eq(merge.mergeTextContent(local, base, remote), text, JSON.stringify(local));
      const s = merge.mergeTextContentStructured(local, base, remote);
      eq(s.hasConflicts, conflicted, `${JSON.stringify(local)}: hasConflicts`);
      if (!conflicted) eq(JSON.stringify(s.regions), JSON.stringify([{ type: "clean", content: text }]), JSON.stringify(local));
    }
  }],
  ["merge: long texts with many edits a side", ({ merge }) => {
    const base = Array.from({ length: 20000 }, (_, i) => `line ${i}`);
    const local = [...base];
    const remote = [...base];
    for (let k = 0; k < 200; k++) {
      local[k * 100 + 3] = `local ${k}`;
      remote[k * 100 + 60] = `remote ${k}`;
    }
    local.splice(10, 0, "inserted");
    const got = merge.mergeTextStructured(local.join("\n") + "\n", base.join("\n") + "\n", remote.join("\n") + "\n");
    eq(got.hasConflicts, false, "hasConflicts");
    const want = [...base];
    for (let k = 0; k < 200; k++) {
      want[k * 100 + 3] = `local ${k}`;
      want[k * 100 + 60] = `remote ${k}`;
    }
    want.splice(10, 0, "inserted");
    eq(got.regions.map((r) => r.content).join(""), want.join("\n") + "\n", "merged text");
  }],
  ...(Y ? [["merge: mergeYjsStates writes what Y.mergeUpdates writes, on random update sets", ({ merge }) => {
    const sets = randomUpdateSets(Y, 40);
    let i = 0;
    for (const set of sets) {
      const want = Y.mergeUpdates(set);
      const got = merge.mergeYjsStates(set);
      eq(Buffer.from(got).toString("hex"), Buffer.from(want).toString("hex"), `set ${i++} of ${set.length} updates`);
    }
  }]] : []),
  ["merge: mergeYjsStates with no update and with bad ones", ({ merge }) => {
    eq(Array.from(merge.mergeYjsStates([])).join(), "0,0", "no update");
    const one = new Uint8Array([1, 1, 5, 0, 4, 1, 1, 116, 1, 97, 0]);
    eq(Array.from(merge.mergeYjsStates([one])).join(), Array.from(one).join(), "one update comes back as it is");
    for (const bad of [new Uint8Array([1, 1, 5]), new Uint8Array([1, 1, 5, 0, 31]), new Uint8Array([1, 1, 5, 0, 4, 1, 1, 116, 1, 0xff, 0])]) {
      let text = "";
      try { merge.mergeYjsStates([bad, one]); } catch (e) { text = e.message; }
      eq(text.startsWith("Invalid Yjs update: "), true, `refused ${Array.from(bad).join()}: ${text}`);
    }
  }],
  ["merge: fields, vectors and values through the glue, bad input refused", ({ merge }) => {
    eq(JSON.stringify(merge.mergeFieldLevel({ title: "Tea", n: 1 }, { title: "tea", n: 1 }, { title: "tea", n: 2 })),
      JSON.stringify({ merged: { title: "Tea", n: 2 }, conflicts: [], hasConflicts: false }), "mergeFieldLevel");
    const fv = merge.bumpAllFields({ id: "t", title: "x", done: false }, null, "laptop");
    eq(JSON.stringify(fv), JSON.stringify({ title: { laptop: 1 }, done: { laptop: 1 } }), "bumpAllFields");
    const next = merge.bumpFieldVersions(fv, ["done"], "phone");
    eq(merge.vectorStrictlyDominates(merge.entityVector(next), merge.entityVector(fv)), true, "a bump dominates");
    eq(merge.vectorStrictlyDominates(merge.bumpEntityVector({ a: 1 }, "b"), { a: 2 }), false, "concurrent vectors");
    eq(JSON.stringify(merge.mergeStoreContent({ a: [1, 2] }, { a: [1] }, { a: [1, 3] })),
      JSON.stringify({ content: { a: [1, 2] }, conflicts: ["/a/1"], hasConflicts: true }), "mergeStoreContent");
    let text = "";
    try { merge.bumpEntityVector({ a: 1.5 }, "a"); } catch (e) { text = e.message; }
    eq(text, 'the vector: the count of "a" is not a whole number from 0', "a count that is not whole");
  }],
];
