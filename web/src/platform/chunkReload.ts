// A module chunk that no longer exists on the server (after a new
// deployment) reloads the page. The reloads are counted per browsing
// session so that a chunk missing for good cannot reload the page forever.
import { readSession, writeSession } from "./storage";
import { CHUNK_RELOAD_COUNT_KEY } from "./keys";

export { CHUNK_RELOAD_COUNT_KEY };
export const MAX_CHUNK_RELOADS = 3;

const CHUNK_ERRORS = [
  "Failed to fetch dynamically imported module",
  "Importing a module script failed",
  "error loading dynamically imported module",
  // Vite's preload of a chunk's stylesheet.
  "Unable to preload CSS",
];

export function isChunkLoadError(message: unknown): boolean {
  return typeof message === "string" && CHUNK_ERRORS.some((m) => message.includes(m));
}

// True when the page may reload once more; counts the reload.
export function takeChunkReload(): boolean {
  const n = Number(readSession(CHUNK_RELOAD_COUNT_KEY) ?? "0") || 0;
  if (n >= MAX_CHUNK_RELOADS) return false;
  writeSession(CHUNK_RELOAD_COUNT_KEY, String(n + 1));
  return true;
}

// How long after "beforeunload" a failed chunk still counts as the page
// being left. The failures a navigation causes come at once; a navigation
// that a prompt cancelled leaves the page as it was after this.
export const LEAVING_GRACE_MS = 10_000;

export function installChunkReload(
  reload: () => void = () => location.reload(),
  win: Pick<EventTarget, "addEventListener"> = window,
  now: () => number = Date.now,
  online: () => boolean = () => typeof navigator === "undefined" || navigator.onLine !== false,
): void {
  // Going to another address (a typed one, a link, a deep link) stops the
  // page's pending loads, and WebKit fails their dynamic imports right after
  // "beforeunload". No chunk is missing then, and a reload would replace the
  // navigation that was asked for with the address being left.
  let leavingUntil = 0;
  win.addEventListener("beforeunload", () => { leavingUntil = Math.max(leavingUntil, now() + LEAVING_GRACE_MS); });
  win.addEventListener("pagehide", () => { leavingUntil = Infinity; });
  win.addEventListener("pageshow", () => { leavingUntil = 0; });
  // Offline, a chunk fails because the network is gone, not because it
  // vanished: a reload could not load the page either and would drop what
  // the screen holds, so the import fails and its caller falls back.
  const mayReload = () => now() >= leavingUntil && online() && takeChunkReload();
  win.addEventListener("unhandledrejection", (e) => {
    const reason = (e as PromiseRejectionEvent).reason as { message?: unknown } | undefined;
    if (!isChunkLoadError(reason?.message ?? String(reason))) return;
    if (!mayReload()) return;
    e.preventDefault();
    reload();
  });
  // Vite raises this for any rejection of a lazy import, a module that
  // loaded and then threw too (a shell module in the browser, say): only a
  // chunk that could not be fetched is missing, and a reload for anything
  // else looped the page through every reload it had at each start, while
  // cancelling the event handed the importer undefined for its module.
  win.addEventListener("vite:preloadError", (e) => {
    const payload = (e as Event & { payload?: { message?: unknown } }).payload;
    if (!isChunkLoadError(payload?.message ?? String(payload))) return;
    if (!mayReload()) return;
    e.preventDefault();
    reload();
  });
}
