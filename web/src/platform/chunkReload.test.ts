// When a failed module chunk reloads the page: a chunk that is missing
// does, while a failure caused by going to another address does not (in
// WebKit the pending dynamic imports of a page being left fail right after
// "beforeunload", and a reload then would replace that navigation with the
// address being left).
import { beforeEach, describe, expect, it } from "vitest";
import { MemoryStorage } from "./memoryStorage";
import { CHUNK_RELOAD_COUNT_KEY, LEAVING_GRACE_MS, installChunkReload } from "./chunkReload";

type Step = "beforeunload" | "pagehide" | "pageshow" | "wait" | "offline" | "online" | "chunk" | "preload" | "css" | "thrown" | "other";

// What each failure carries: a rejection's reason, a Vite preload event's
// payload (which is also what a lazily imported module threw).
const FAILURES: Partial<Record<Step, string>> = {
  chunk: "Importing a module script failed.",
  preload: "Failed to fetch dynamically imported module: http://x/assets/a.js",
  css: "Unable to preload CSS for http://x/assets/a.css",
  thrown: "The desktop shell's global API object is not present",
  other: "TypeError: x is undefined",
};

function page() {
  const win = new EventTarget();
  let clock = 1_000;
  let reloads = 0;
  let online = true;
  installChunkReload(() => { reloads++; }, win, () => clock, () => online);
  const prevented: boolean[] = [];
  const run = (step: Step) => {
    if (step === "wait") { clock += LEAVING_GRACE_MS; return; }
    if (step === "offline" || step === "online") { online = step === "online"; return; }
    if (step === "beforeunload" || step === "pagehide" || step === "pageshow") { win.dispatchEvent(new Event(step)); return; }
    const viaVite = step === "preload" || step === "css" || step === "thrown";
    const e = new Event(viaVite ? "vite:preloadError" : "unhandledrejection", { cancelable: true });
    Object.assign(e, { [viaVite ? "payload" : "reason"]: new TypeError(FAILURES[step]) });
    win.dispatchEvent(e);
    prevented.push(e.defaultPrevented);
  };
  return { run, reloads: () => reloads, prevented };
}

beforeEach(() => {
  (globalThis as { sessionStorage?: unknown }).sessionStorage = new MemoryStorage();
});

describe("chunk reloads", () => {
  it.each<[string, Step[], number]>([
    ["a failed chunk reloads", ["chunk"], 1],
    ["a failed preload reloads", ["preload"], 1],
    ["a stylesheet that failed to preload reloads", ["css"], 1],
    ["another rejection does not", ["other"], 0],
    ["a lazily imported module that loaded and threw does not", ["thrown"], 0],
    ["a chunk that fails as the page is left does not", ["beforeunload", "chunk"], 0],
    ["a preload that fails as the page is left does not", ["beforeunload", "preload"], 0],
    ["nor one after the page was hidden, however long after", ["pagehide", "wait", "wait", "chunk"], 0],
    ["a page shown again from the back-forward cache reloads again", ["beforeunload", "pagehide", "pageshow", "chunk"], 1],
    ["a page still here after a cancelled navigation reloads again", ["beforeunload", "wait", "chunk"], 1],
    // Offline the network failed, not the chunk: a reload would drop the screen.
    ["a chunk that fails offline does not", ["offline", "chunk"], 0],
    ["a preload that fails offline does not", ["offline", "preload"], 0],
    ["back online, a failed chunk reloads again", ["offline", "online", "chunk"], 1],
  ])("%s", (_name, steps, reloads) => {
    const p = page();
    steps.forEach(p.run);
    expect(p.reloads()).toBe(reloads);
    // A failure left alone keeps the page's own report and spends no reload.
    expect(p.prevented.at(-1)).toBe(reloads === 1);
    expect(sessionStorage.getItem(CHUNK_RELOAD_COUNT_KEY)).toBe(reloads ? "1" : null);
  });
});
