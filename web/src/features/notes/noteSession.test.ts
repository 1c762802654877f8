// Opening a note that the catalog does not know yet, over the real record
// store engine: a note shared with this account that is still arriving is
// waited for and opens; one that nothing says is coming, or whose arrival
// failed, sends the screen to the Desk as before.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createRoot } from "solid-js";
import { testWorkspace } from "../../core/workspace/testing/workspace";
import { noteSession, type NoteLive } from "./noteSession";

const workspace = testWorkspace();
let addresses: string[] = [];
const g = globalThis as Record<string, unknown>;

beforeEach(() => {
  addresses = [];
  g.history = { state: null, replaceState: (_s: unknown, _t: string, to: string) => addresses.push(to), pushState: (_s: unknown, _t: string, to: string) => addresses.push(to) };
  g.window = { scrollTo() {}, addEventListener() {}, removeEventListener() {} };
});
afterEach(() => { delete g.history; delete g.window; });

const port = (text: string) => ({ text: () => text, hasFocus: () => false, cursor: () => 0, lineAt: () => ({ from: 0, to: 0, text: "" }), change() {} });

async function openWith(arriving: NoteLive["arriving"], make?: (create: (id: string) => Promise<unknown>) => void) {
  const { s } = await workspace.open();
  make?.((id) => s.files.create({ id, title: "Plans", content: "# Plans\n" }));
  return createRoot(async (dispose) => {
    let mounted: string | null = null;
    const note = noteSession(s, "shared-cd_1", { mount: (_f, text) => { mounted = text; return port(text); } },
      { arriving, open: async () => null });
    await note.open();
    dispose();
    return { status: note.status(), mounted };
  });
}

describe("a note the catalog does not know yet", () => {
  it("opens once it has arrived, without leaving for the Desk", async () => {
    let create!: (id: string) => Promise<unknown>;
    const opened = await openWith(() => new Promise<boolean>((resolve) => {
      setTimeout(() => void create("shared-cd_1").then(() => resolve(true)), 50);
    }), (c) => { create = c; });
    expect(opened).toEqual({ status: "ready", mounted: "# Plans\n" });
    expect(addresses).toEqual([]);
  });

  it.each([
    ["nothing says it is coming", () => null],
    ["its arrival failed", () => Promise.resolve(false)],
  ])("goes to the Desk when %s", async (_what, arriving) => {
    const opened = await openWith(arriving);
    expect(opened.status).toBe("loading");
    expect(addresses).toEqual(["/desk?tab=files"]);
  });
});
