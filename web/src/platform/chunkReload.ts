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

export function installChunkReload(reload: () => void = () => location.reload()): void {
  window.addEventListener("unhandledrejection", (e) => {
    const reason = e.reason as { message?: unknown } | undefined;
    if (!isChunkLoadError(reason?.message ?? String(reason))) return;
    if (!takeChunkReload()) return;
    e.preventDefault();
    reload();
  });
  window.addEventListener("vite:preloadError", (e) => {
    if (!takeChunkReload()) return;
    e.preventDefault();
    reload();
  });
}
