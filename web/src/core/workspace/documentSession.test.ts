// @vitest-environment jsdom
// The session every structured-File screen shares, against a fake store
// another device writes to: reading the File again only when no draft
// waits (or telling the screen that one does), the Trash and unreadable
// content met on a refresh, and the title saved apart.
import { describe, expect, it } from "vitest";
import { createRoot } from "solid-js";
import { documentSession, type DocumentSessionHost } from "./documentSession";
import { storeChanges } from "./changes";
import type { FileRecord, OpenedFile } from "../model/records";

type Doc = Record<string, number>;

function fixture(options: { draftAhead?: boolean } = {}) {
  let version = 1;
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
    id: "d",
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
});
