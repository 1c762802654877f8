// The page's location as a signal, moved with the history API.
import { createSignal } from "solid-js";

// Outside a page (server rendering in tests) the address is "/".
const read = () => (typeof location === "undefined"
  ? { path: "/", search: "", hash: "" }
  : { path: location.pathname, search: location.search, hash: location.hash });
const [current, setCurrent] = createSignal(read());
export const currentLocation = current;

export function navigate(to: string, options: { replace?: boolean } = {}): void {
  if (options.replace) history.replaceState(null, "", to);
  else history.pushState(null, "", to);
  setCurrent(read());
  window.scrollTo?.(0, 0);
}

if (typeof window !== "undefined") window.addEventListener("popstate", () => setCurrent(read()));
