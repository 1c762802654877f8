// Saving a note against a fake store that can be made to change under the
// editor: debounce and flush, the blank guard, the merge and its bound, and
// the writes beside the text (a mode, a title) taking their turn.
import { describe, expect, it } from "vitest";
import { NoteSaver, type SaveNotice, type SaverHost } from "../../core/workspace/saver";
import type { FileRecord, OpenedFile } from "../../core/model/records";
import { DEFAULT_PREFS, readEditorPrefs } from "./prefs";
import { writePending } from "../../platform/bridge/closing";

function store(initial: string, duringSave?: () => void) {
  let version = 1;
  let content = initial;
  let interfere = 0;
  let gone: "missing" | "refused" | null = null;
  let fields: Record<string, unknown> = {};
  let opens = 0;
  const opened = (): OpenedFile => ({
    catalog: { id: "n", bodyRef: { id: `b${version}` } },
    file: { id: "n", content, title: "", titleLocked: false, ...fields } as unknown as FileRecord,
  });
  const files: SaverHost["files"] = {
    open: async () => {
      opens++;
      if (gone === "refused") throw new Error("v2_file_not_found");
      return gone ? null : opened();
    },
    save: async (o, changes) => {
      duringSave?.();
      if (interfere > 0) {
        interfere--;
        version++;
        content = `${content}other ${version}\n`;
      }
      if ((o.catalog.bodyRef as { id: string }).id !== `b${version}`) throw new Error("v2_file_changed_while_editing");
      version++;
      const { content: text, ...rest } = changes;
      if (text !== undefined) content = String(text);
      fields = { ...fields, ...rest };
      return opened();
    },
  };
  return {
    files, opened,
    content: () => content,
    fields: () => fields,
    // Reads of the stored note, which only a merge makes.
    opens: () => opens,
    remoteWrite: (text: string) => { version++; content = text; },
    interfereNext: (n: number) => void (interfere = n),
    vanish: (how: "missing" | "refused") => void (gone = how),
  };
}

function editor(s: ReturnType<typeof store>, merger?: SaverHost["merger"]) {
  let text = s.content();
  const notices: SaveNotice["kind"][] = [];
  const timers: (() => void)[] = [];
  const saver = new NoteSaver({
    files: s.files,
    text: () => text,
    replaceText: (t) => void (text = t),
    saved: () => undefined,
    notice: (n) => void notices.push(n.kind),
    schedule: (run) => { timers.push(run); return timers.length; },
    cancel: () => void timers.splice(0),
    merger,
  }, s.opened());
  return { saver, notices, type: (t: string) => { text = t; saver.edited(); }, text: () => text, fire: () => timers.splice(0).forEach((t) => t()) };
}

describe("saving a note", () => {
  it("saves after the delay, once, and flushes at once", async () => {
    const s = store("a\n");
    const e = editor(s);
    e.type("a\nb\n");
    e.type("a\nb\nc\n");
    expect(s.content()).toBe("a\n");
    e.fire();
    await e.saver.flush();
    expect(s.content()).toBe("a\nb\nc\n");
    e.type("x\n");
    await e.saver.close();
    expect(s.content()).toBe("x\n");
    expect(e.saver.pending).toBe(false);
  });

  it("a closing window writes the edit still waiting for its pause, and nothing is held after", async () => {
    const s = store("a\n");
    const e = editor(s);
    let writes = 0;
    const save = s.files.save;
    const counted: typeof save = async (o, c) => { writes++; return save(o, c); };
    s.files.save = counted;
    e.type("a\nlast words\n");
    await writePending();
    expect(s.content()).toBe("a\nlast words\n");
    await writePending();
    expect(writes).toBe(1);
    // A failed save stays held, so the next close tries it again.
    s.files.save = async () => { throw new Error("disk full"); };
    e.type("again\n");
    await writePending();
    expect(e.notices).toEqual(["failed"]);
    s.files.save = counted;
    await writePending();
    expect(s.content()).toBe("again\n");
  });

  it("does not save an emptied note and says so", async () => {
    const s = store("keep me\n");
    const e = editor(s);
    e.type("  \n");
    await e.saver.flush();
    expect(s.content()).toBe("keep me\n");
    expect(e.notices).toEqual(["blank"]);
  });

  it("merges with what another tab saved, keeping both sides' deletions and additions", async () => {
    const s = store("a\nb\nc\nd\ne\n");
    const e = editor(s);
    s.remoteWrite("b\nc\nd\ne\nremote\n");
    e.type("a\nb\nC local\nd\ne\n");
    await e.saver.flush();
    expect(s.content()).toBe("b\nC local\nd\ne\nremote\n");
    expect(e.text()).toBe("b\nC local\nd\ne\nremote\n");
    expect(e.notices).toEqual([]);
    // Both changing the same line keeps both, flagged.
    s.remoteWrite("b\nC remote\nd\ne\nremote\n");
    e.type("b\nC mine\nd\ne\nremote\n");
    await e.saver.flush();
    expect(s.content()).toBe("b\nC mine\nC remote\nd\ne\nremote\n");
    expect(e.notices).toEqual(["conflict"]);
  });

  it("text typed while the merged save is under way is kept once, on top of the merge", async () => {
    let typing: (() => void) | null = null;
    const s = store("milk\nbread\neggs\n", () => { const t = typing; typing = null; t?.(); });
    const e = editor(s);
    s.remoteWrite("milk\nbread\neggs x2\n");
    e.type("milk\nbread\neggs\nbutt");
    // The refused save, then the merge's save: "er" arrives during the second.
    let saves = 0;
    typing = () => { saves++; typing = () => { saves++; e.type("milk\nbread\neggs\nbutter"); }; };
    await e.saver.flush();
    expect(saves).toBe(2);
    expect(e.text()).toBe("milk\nbread\neggs\nbutter\neggs x2\n");
    await e.saver.flush();
    expect(s.content()).toBe("milk\nbread\neggs\nbutter\neggs x2\n");
  });

  it("without the merge engine keeps the stored text and adds the lines only the editor has", async () => {
    const s = store("a\nb\nc\n");
    const e = editor(s, async () => undefined);
    s.remoteWrite("a\nB remote\nc\n");
    e.type("a\nB mine\nc\n");
    await e.saver.flush();
    expect(s.content()).toBe("a\nB remote\nc\nB mine\n");
    expect(e.notices).toEqual(["conflict"]);
  });

  it("tries the merge three times, then keeps the draft and says so", async () => {
    const s = store("base\nend\n");
    const e = editor(s);
    s.remoteWrite("base\nend\nremote\n");
    e.type("local\nend\n");
    // The first save and every merge find the store changed again.
    s.interfereNext(1 + 3);
    await e.saver.flush();
    expect(e.notices).toEqual(["gave-up"]);
    expect(e.text()).toBe("local\nend\n");
    expect(e.saver.pending).toBe(true);
    // The next save merges from the same base and succeeds.
    await e.saver.flush();
    expect(s.content()).toMatch(/^local\nend\nremote\n(other \d+\n){4}$/);
  });

  it("a mode written beside typing waits its turn: the draft first, typing during it after, nothing refused or merged", async () => {
    let during: (() => void) | null = null;
    const s = store("a\n", () => { const t = during; during = null; t?.(); });
    const e = editor(s);
    e.type("a\nb\n");
    const keep = (o: OpenedFile) => {
      // Typed while the mode is being written.
      during = () => e.type("a\nb\nc\n");
      return s.files.save(o, { outliner: true });
    };
    const next = await e.saver.update(keep);
    expect(next.file.outliner).toBe(true);
    expect(s.content()).toBe("a\nb\n");
    expect(e.saver.pending).toBe(true);
    e.fire();
    await e.saver.flush();
    expect(s.content()).toBe("a\nb\nc\n");
    expect(s.fields()).toMatchObject({ outliner: true });
    expect(s.opens()).toBe(0);
    expect(e.notices).toEqual([]);
  });

  it("a refused write beside the text is its caller's to tell, and the draft still saves", async () => {
    const s = store("a\n");
    const e = editor(s);
    e.type("a\nb\n");
    await expect(e.saver.update(async () => { throw new Error("disk full"); })).rejects.toThrow("disk full");
    expect(s.content()).toBe("a\nb\n");
    e.type("a\nb\nc\n");
    await e.saver.flush();
    expect(s.content()).toBe("a\nb\nc\n");
    expect(e.notices).toEqual([]);
  });

  it.each(["missing", "refused"] as const)("keeps the draft and says so when the note is gone (%s) at the merge", async (how) => {
    const s = store("base\n");
    const e = editor(s);
    s.remoteWrite("base\nremote\n");
    s.vanish(how);
    e.type("base\nlocal\n");
    await e.saver.flush();
    expect(e.notices).toEqual(["failed"]);
    expect(e.text()).toBe("base\nlocal\n");
    expect(e.saver.pending).toBe(true);
  });
});

describe("editor preferences", () => {
  it("reads what is stored and falls back on what is not usable", () => {
    expect(readEditorPrefs({})).toEqual(DEFAULT_PREFS);
    expect(readEditorPrefs({ editor: { fontFamily: "Iowan Old Style, serif", fontSize: 18, lineHeight: 1.4, contentWidth: 700, align: "center" } }))
      .toEqual({ fontFamily: "Iowan Old Style, serif", fontSize: 18, lineHeight: 1.4, contentWidth: 700, align: "center" });
    expect(readEditorPrefs({ editor: { fontFamily: "x; background:url(javascript:1)", fontSize: 99, lineHeight: "2", contentWidth: -1, align: "right" } }))
      .toEqual(DEFAULT_PREFS);
  });
});
