// @vitest-environment jsdom
// The session every structured-File screen shares, against a fake store
// another device writes to: reading the File again only when no draft
// waits (or telling the screen that one does), the Trash and unreadable
// content met on a refresh, and the title saved apart.
import { describe, expect, it } from "vitest";
import { createRoot } from "solid-js";
import { documentSession, type DocumentSessionHost } from "./documentSession";
import { BARRIER_FAILED, BARRIER_NOTICE, HAND_OVER_REFUSED, handOver } from "./barrier";
import { storeChanges } from "./changes";
import type { FileRecord, OpenedFile } from "../model/records";

type Doc = Record<string, number>;

let sessions = 0;

function fixture(options: { draftAhead?: boolean; lock?: boolean; live?: boolean } = {}) {
  const id = `d${++sessions}`;
  let version = 1;
  let saveFails = 0;
  let content = JSON.stringify({ a: 1 });
  let title = "Plan";
  let trashed = false;
  let renameFails = 0;
  const file = (): OpenedFile => ({
    catalog: { id: "d", bodyRef: { id: `b${version}` } },
    file: { id: "d", content, title, trashedAt: trashed ? "2026-01-01T00:00:00Z" : null } as unknown as FileRecord,
  });
  let doc: Doc = { a: 1 };
  const said: string[] = [];
  const changes = storeChanges();
  const host: DocumentSessionHost<Doc> = {
    files: {
      open: async () => file(),
      save: async (o, c) => {
        if (saveFails > 0) { saveFails--; throw new Error("disk full"); }
        if ((o.catalog.bodyRef as { id: string }).id !== `b${version}`) throw new Error("v2_file_changed_while_editing");
        version++;
        content = String(c.content);
        return file();
      },
      rename: async (_id, t) => {
        if (renameFails > 0) { renameFails--; throw new Error("disk full"); }
        version++;
        title = t;
        return file().catalog;
      },
    } as DocumentSessionHost<Doc>["files"],
    history: { beforeSave: async () => undefined },
    changes,
    id,
    parse: (c) => { try { const v = JSON.parse(c || "{}"); return typeof v === "object" && !Array.isArray(v) ? v : undefined; } catch { return undefined; } },
    serialize: (d) => JSON.stringify(d),
    // Local's changed keys over remote.
    reconcile: (b, l, r) => {
      const out = { ...r };
      for (const k of Object.keys(l)) if (b[k] !== l[k]) out[k] = l[k];
      return out;
    },
    current: () => doc,
    adopt: (d) => { doc = d; said.push("adopted"); },
    editing: () => true,
    unreadable: () => said.push("unreadable"),
    gone: () => said.push("gone"),
    saveFailed: (kind) => said.push(kind),
    titleFailed: (retry) => { said.push("title failed"); retryTitle = retry; },
    saved: () => undefined,
    ...(options.draftAhead ? { draftAhead: () => said.push("draft ahead") } : {}),
    ...(options.lock ? { lock: (t: string | null) => void said.push(t === null ? "unlocked" : t) } : {}),
    ...(options.live ? { live: () => true } : {}),
  };
  let retryTitle: (() => void) | null = null;
  const session = createRoot(() => documentSession(host));
  session.attach(file());
  session.setTitle(title);
  return {
    session, said,
    type: (d: Doc) => { doc = d; session.edited(); },
    remote: (d: Doc | string, t = title) => { version++; content = typeof d === "string" ? d : JSON.stringify(d); title = t; },
    trash: () => { version++; trashed = true; },
    failRename: (n: number) => void (renameFails = n),
    retryTitle: () => retryTitle?.(),
    stored: () => ({ content, title }),
    id, host,
    failSaves: (n: number) => void (saveFails = n),
    // The assistant's write: what is stored now, read afresh, with its key.
    assistant: (key: string) => handOver(id, async () => {
      const o = (await host.files.open(id))!;
      said.push(`oru read ${o.file.content}`);
      await host.files.save(o, { content: JSON.stringify({ ...JSON.parse(o.file.content), [key]: 1 }) });
    }),
  };
}

describe("a structured File's screen session", () => {
  it("reads the File again when another device changed it, and follows its title", async () => {
    const f = fixture();
    f.remote({ a: 2 }, "Plan B");
    await f.session.refresh();
    expect(f.said).toEqual(["adopted"]);
    expect(f.session.title()).toBe("Plan B");
    // A save after it starts from what was read: no refusal, no merge.
    f.type({ a: 3 });
    await f.session.flush();
    expect(f.stored().content).toBe(JSON.stringify({ a: 3 }));
    expect(f.session.saveState()).toBe("saved");
  });

  it.each([
    { name: "waits while a draft is unsaved", draftAhead: false, expected: [] },
    { name: "tells the screen a draft is ahead when it asks to be told", draftAhead: true, expected: ["draft ahead"] },
  ])("$name", async ({ draftAhead, expected }) => {
    const f = fixture({ draftAhead });
    f.type({ a: 1, mine: 1 });
    f.remote({ a: 2 });
    await f.session.refresh();
    expect(f.said).toEqual(expected);
    // The draft then saves on top of the stored change.
    await f.session.flush();
    expect(JSON.parse(f.stored().content)).toEqual({ a: 2, mine: 1 });
  });

  it.each([
    { name: "in the Trash", change: (f: ReturnType<typeof fixture>) => f.trash(), expected: "gone" },
    { name: "unreadable", change: (f: ReturnType<typeof fixture>) => f.remote("not json"), expected: "unreadable" },
  ])("stops at a stored File met $name on a refresh", async ({ change, expected }) => {
    const f = fixture();
    change(f);
    await f.session.refresh();
    expect(f.said).toEqual([expected]);
  });

  it("saves a title apart, never a blank one, and retries a refused one", async () => {
    const f = fixture();
    await f.session.saveTitle("   ");
    expect(f.stored().title).toBe("Plan");
    f.failRename(1);
    await f.session.saveTitle(" Budget ");
    expect(f.said).toEqual(["title failed"]);
    expect(f.session.title()).toBe("Plan");
    f.retryTitle();
    await new Promise((r) => setTimeout(r, 0));
    expect(f.stored().title).toBe("Budget");
    expect(f.session.title()).toBe("Budget");
  });

  describe("the assistant's hand-over", () => {
    it("saves what waits before the assistant reads, holds the screen, and adopts what it wrote", async () => {
      const f = fixture({ lock: true });
      f.type({ a: 1, mine: 1 });
      await f.assistant("oru");
      expect(f.said).toEqual([BARRIER_NOTICE, 'oru read {"a":1,"mine":1}', "adopted", "unlocked"]);
      expect(JSON.parse(f.stored().content)).toEqual({ a: 1, mine: 1, oru: 1 });
      // The screen now saves from what the assistant wrote: no merge needed.
      f.type({ a: 1, mine: 1, oru: 1, after: 1 });
      await f.session.flush();
      expect(JSON.parse(f.stored().content)).toEqual({ a: 1, mine: 1, oru: 1, after: 1 });
    });

    it("a screen that keeps editing writes nothing while the assistant acts; its edits are folded onto the assistant's after", async () => {
      const f = fixture();
      const writes: string[] = [];
      const save = f.host.files.save;
      f.host.files.save = async (o, c) => { writes.push(String(c.content)); return save(o, c); };
      await handOver(f.id, async () => {
        f.type({ a: 5 });
        await f.session.flush();
        expect(writes).toEqual([]);
        const o = (await f.host.files.open(f.id))!;
        await save(o, { content: JSON.stringify({ a: 1, oru: 1 }) });
      });
      // Read back, the edit is saved over the assistant's write, merged.
      expect(writes).toEqual([JSON.stringify({ a: 5 }), JSON.stringify({ a: 5, oru: 1 })]);
      expect(JSON.parse(f.stored().content)).toEqual({ a: 5, oru: 1 });
      expect(f.said).toContain("adopted");
    });

    it("refuses the assistant's write when what waits cannot be saved, and keeps editing off", async () => {
      const f = fixture({ lock: true });
      f.type({ a: 2 });
      f.failSaves(1);
      await expect(f.assistant("oru")).rejects.toThrow(HAND_OVER_REFUSED);
      expect(f.said).toEqual([BARRIER_NOTICE, "failed", BARRIER_FAILED]);
      expect(f.stored().content).toBe(JSON.stringify({ a: 1 }));
    });

    it("leaves screens of other Files and a live shared screen as they are", async () => {
      const other = fixture({ lock: true });
      const live = fixture({ lock: true, live: true });
      live.type({ a: 9 });
      await live.assistant("oru");
      expect(other.said).toEqual([]);
      // Not handed over: the draft was not saved first.
      expect(live.said).toEqual(['oru read {"a":1}']);
    });
  });
});
