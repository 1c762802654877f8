// A route from outside: taken by the open workspace in place, else a full
// load once pending saves are written.
import { describe, expect, it } from "vitest";
import { OPEN_ROUTE_EVENT } from "../events";
import { openRoute } from "./open";

function page(workspaceOpen: boolean) {
  const target = new EventTarget();
  const seen: string[] = [];
  if (workspaceOpen) target.addEventListener(OPEN_ROUTE_EVENT, (e) => { e.preventDefault(); seen.push("routed " + (e as CustomEvent).detail.path); });
  const deps = {
    target,
    write: async (limit: number) => { seen.push(`written within ${limit} ms`); },
    load: (path: string) => { seen.push("loaded " + path); },
  };
  return { deps, seen };
}

describe("a route from outside the page", () => {
  it.each([
    [true, ["routed /rooms/abcdefghijklmn23#k"]],
    [false, ["written within 3000 ms", "loaded /rooms/abcdefghijklmn23#k"]],
  ])("workspace open: %s", async (open, expected) => {
    const p = page(open);
    await openRoute("/rooms/abcdefghijklmn23#k", p.deps);
    expect(p.seen).toEqual(expected);
  });
});
