// A route from outside: taken by the open workspace in place, else a full
// load once pending saves are written.
import { describe, expect, it } from "vitest";
import { OPEN_ROUTE_EVENT } from "../events";
import { openRoute } from "./open";

function page(workspaceOpen: boolean, inPlace = false) {
  const target = new EventTarget();
  const seen: string[] = [];
  if (workspaceOpen) target.addEventListener(OPEN_ROUTE_EVENT, (e) => { e.preventDefault(); seen.push("routed " + (e as CustomEvent).detail.path); });
  const deps = {
    target,
    write: async (limit: number) => { seen.push(`written within ${limit} ms`); },
    load: (path: string) => { seen.push("loaded " + path); },
    inPlace: () => inPlace,
    replace: (path: string) => { seen.push("moved to " + path); },
  };
  return { deps, seen };
}

describe("a route from outside the page", () => {
  it.each<[boolean, boolean, string[]]>([
    [true, false, ["routed /rooms/abcdefghijklmn23#k"]],
    [true, true, ["routed /rooms/abcdefghijklmn23#k"]],
    [false, false, ["written within 3000 ms", "loaded /rooms/abcdefghijklmn23#k"]],
    // No workspace yet (the sign-in screen, a link handed over at start):
    // the address moves without a load, so nothing typed there is lost.
    [false, true, ["moved to /rooms/abcdefghijklmn23#k"]],
  ])("workspace open: %s, reachable in place: %s", async (open, inPlace, expected) => {
    const p = page(open, inPlace);
    await openRoute("/rooms/abcdefghijklmn23#k", p.deps);
    expect(p.seen).toEqual(expected);
  });
});
