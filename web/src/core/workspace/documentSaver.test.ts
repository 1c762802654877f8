// Saving a structured File against a fake store that another writer can
// change under the editor: debounce and flush, unreadable content never
// written over, the reconcile and its bound, the window-close hold.
import { describe, expect, it } from "vitest";
import { DocumentSaver, type DocumentNotice, type DocumentSaverHost } from "./documentSaver";
import type { FileRecord, OpenedFile } from "../model/records";
import { writePending } from "../../platform/bridge/closing";

type Doc = Record<string, number>;

function store(initial: string) {
  let version = 1;
  let content = initial;
  let interfere = 0;
  const writes: string[] = [];
  const opened = (): OpenedFile => ({
    catalog: { id: "s", bodyRef: { id: `b${version}` } },
    file: { id: "s", content, title: "" } as unknown as FileRecord,
  });
  const files: DocumentSaverHost<Doc>["files"] = {
    open: async () => opened(),
    save: async (o, changes) => {
      if (interfere > 0) {
        interfere--;
        version++;
        content = JSON.stringify({ ...JSON.parse(content), [`other${version}`]: version });
      }
      if ((o.catalog.bodyRef as { id: string }).id !== `b${version}`) throw new Error("v2_file_changed_while_editing");
      version++;
      content = String(changes.content);
      writes.push(content);
      return opened();
    },
  };
  return {
    files, opened, writes,
    content: () => content,
    remoteWrite: (text: string) => { version++; content = text; },
    interfereNext: (n: number) => void (interfere = n),
  };
}

// Key-level reconcile: local's changed keys over remote.
function reconcile(base: Doc, local: Doc, remote: Doc): Doc {
  const out = { ...remote };
  for (const k of new Set([...Object.keys(base), ...Object.keys(local)])) {
    if (!(k in local)) delete out[k];
    else if (base[k] !== local[k]) out[k] = local[k];
  }
  return out;
}

function editor(s: ReturnType<typeof store>) {
  const parse = (c: string): Doc | undefined => {
    if (c === "") return {};
    try {
      const v = JSON.parse(c) as unknown;
      return v && typeof v === "object" && !Array.isArray(v) ? (v as Doc) : undefined;
    } catch {
      return undefined;
    }
  };
  let doc: Doc = parse(s.content()) ?? {};
  const notices: DocumentNotice["kind"][] = [];
  const timers: (() => void)[] = [];
  const saver = new DocumentSaver<Doc>({
    files: s.files,
    parse,
    serialize: (d) => JSON.stringify(d),
    current: () => doc,
    reconcile,
    adopt: (d) => void (doc = d),
    notice: (n) => void notices.push(n.kind),
    schedule: (run) => { timers.push(run); return timers.length; },
    cancel: () => void timers.splice(0),
  }, s.opened());
  return {
    saver, notices,
    set: (k: string, v: number) => { doc = { ...doc, [k]: v }; saver.edited(); },
    doc: () => doc,
    // Runs the pause timer and lets its save settle.
    fire: async () => { timers.splice(0).forEach((t) => t()); await new Promise((r) => setTimeout(r, 0)); },
    timers,
  };
}

describe("DocumentSaver", () => {
  it("writes once after the pause, with the edits made before it", async () => {
    const s = store("");
    const e = editor(s);
    e.set("a", 1);
    e.set("b", 2);
    expect(s.writes).toEqual([]);
    expect(e.timers.length).toBe(1);
    await e.fire();
    expect(s.writes).toEqual(['{"a":1,"b":2}']);
    await e.saver.flush();
    expect(s.writes.length).toBe(1);
  });

  it.each([
    ["text that is not JSON", "not json {"],
    ["JSON of another shape", "[1,2]"],
  ])("never writes over %s", async (_, stored) => {
    const s = store(stored);
    const e = editor(s);
    expect(e.saver.unreadable).toBe(true);
    e.set("a", 1);
    await e.saver.flush();
    expect(s.content()).toBe(stored);
    expect(e.notices).toContain("unreadable");
  });

  it("folds its edits into a version saved elsewhere", async () => {
    const s = store('{"a":1,"b":1}');
    const e = editor(s);
    s.remoteWrite('{"a":1,"b":1,"c":3}');
    e.set("a", 2);
    await e.fire();
    expect(JSON.parse(s.content())).toEqual({ a: 2, b: 1, c: 3 });
    expect(e.doc()).toEqual({ a: 2, b: 1, c: 3 });
    expect(e.notices).toEqual([]);
  });

  it("stops when the version saved elsewhere cannot be read, and keeps it", async () => {
    const s = store('{"a":1}');
    const e = editor(s);
    s.remoteWrite("<newer format>");
    e.set("a", 2);
    await e.fire();
    expect(s.content()).toBe("<newer format>");
    expect(e.notices).toEqual(["unreadable"]);
    expect(e.saver.unreadable).toBe(true);
  });

  it("gives up after three refused reconciles and keeps the draft pending", async () => {
    const s = store('{"a":1}');
    const e = editor(s);
    s.remoteWrite('{"a":1,"x":1}');
    s.interfereNext(4);
    e.set("a", 2);
    await e.fire();
    expect(e.notices).toEqual(["gave-up"]);
    expect(e.doc().a).toBe(2);
    expect(e.saver.pending).toBe(true);
    await e.saver.flush();
    expect(JSON.parse(s.content()).a).toBe(2);
  });

  it("a failed save keeps the draft for a retry", async () => {
    const s = store("");
    const e = editor(s);
    const save = s.files.save;
    s.files.save = async () => { throw new Error("disk full"); };
    e.set("a", 1);
    await e.fire();
    expect(e.notices).toEqual(["failed"]);
    s.files.save = save;
    await e.saver.flush();
    expect(s.content()).toBe('{"a":1}');
  });

  it("a closing window writes what waits, and nothing is held after", async () => {
    const s = store("");
    const e = editor(s);
    e.set("a", 1);
    await writePending();
    expect(s.content()).toBe('{"a":1}');
    const before = s.writes.length;
    await writePending();
    expect(s.writes.length).toBe(before);
  });

  it("Ctrl+S saves at once", async () => {
    const s = store("");
    const e = editor(s);
    const target = new EventTarget() as unknown as Window;
    Object.assign(target, { document: new EventTarget() });
    const detach = e.saver.attach(target);
    e.set("a", 1);
    const key = Object.assign(new Event("keydown", { cancelable: true }), { key: "s", ctrlKey: true, metaKey: false, altKey: false, shiftKey: false });
    target.dispatchEvent(key);
    await e.saver.flush();
    expect(key.defaultPrevented).toBe(true);
    expect(s.content()).toBe('{"a":1}');
    detach();
  });
});
