// A route handed to the page from outside (a deep link). The open
// workspace takes it through its router ("fg:open-route"), so the page, its
// unlocked vault and the text in its editors stay; only with no workspace
// open does the address move: in place when neither the page shown nor the
// route is a page of its own (the sign-in screen keeps what was typed into
// it, and the workspace opens at the route), else by loading the page at
// the route, after writing what its save queues still hold.
import { OPEN_ROUTE_EVENT } from "../events";
import { writePending } from "../../platform/bridge/closing";

// How long a full load waits for pending saves.
export const LEAVE_WRITE_LIMIT_MS = 3000;

// Asks the open workspace for the route; true when it took it (its handler
// cancels the event).
export function requestRoute(path: string, target: EventTarget = window): boolean {
  return !target.dispatchEvent(new CustomEvent(OPEN_ROUTE_EVENT, { detail: { path }, cancelable: true }));
}

export interface OpenRouteDeps {
  target?: EventTarget;
  write?: (limitMs: number) => Promise<void>;
  load?: (path: string) => void;
  // True when the route can be reached without loading the page again.
  inPlace?: (path: string) => boolean;
  replace?: (path: string) => void;
}

export async function openRoute(path: string, deps: OpenRouteDeps = {}): Promise<void> {
  if (requestRoute(path, deps.target ?? window)) return;
  if (deps.inPlace?.(path)) {
    (deps.replace ?? replaceAddress)(path);
    return;
  }
  await (deps.write ?? writePending)(LEAVE_WRITE_LIMIT_MS);
  (deps.load ?? ((p) => location.assign(p)))(path);
}

// The router listens for the history's own moves only: it is told of this
// one as of a step back or forward.
function replaceAddress(path: string): void {
  history.replaceState(history.state, "", path);
  window.dispatchEvent(new PopStateEvent("popstate", { state: history.state }));
}
