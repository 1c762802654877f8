// The page's location as a signal, moved with the history API.
import { createSignal } from "solid-js";

// The window loads the page as "/index.html": that address is the entry
// route, renamed in place so that Back to the first entry shows it too.
export const ENTRY_FILE = "/index.html";

// Outside a page (server rendering in tests) the address is "/".
const read = () => {
  if (typeof location === "undefined") return { path: "/", search: "", hash: "" };
  if (location.pathname === ENTRY_FILE) history.replaceState(history.state, "", "/" + location.search + location.hash);
  return { path: location.pathname, search: location.search, hash: location.hash };
};
// The same address again (a replace that restores it, say) is no change:
// the view shown for it stays, with its editor and focus.
const [current, setCurrent] = createSignal(read(), {
  equals: (a, b) => a.path === b.path && a.search === b.search && a.hash === b.hash,
});
export const currentLocation = current;

export function navigate(to: string, options: { replace?: boolean } = {}): void {
  if (options.replace) history.replaceState(null, "", to);
  else history.pushState(null, "", to);
  setCurrent(read());
  window.scrollTo?.(0, 0);
}

if (typeof window !== "undefined") window.addEventListener("popstate", () => setCurrent(read()));
