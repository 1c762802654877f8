// The script language service: formatting runs here, off the page's thread
// (TypeScript's service is large to load and slow to start).
import { formatScript } from "./format";

self.addEventListener("message", (e: MessageEvent<{ id: number; source: string; cursor: number }>) => {
  const { id, source, cursor } = e.data;
  try {
    self.postMessage({ id, ...formatScript(source, cursor) });
  } catch (err) {
    self.postMessage({ id, error: err instanceof Error ? err.message : String(err) });
  }
});
