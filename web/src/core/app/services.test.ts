// The page's lifecycle dependencies over a page's address: a replace of the
// address waits for the router to load, and a navigation that happened
// meanwhile is newer than the replace and wins.
import { beforeAll, describe, expect, it } from "vitest";
import { browserLifecycleDeps } from "./services";

const page = { pathname: "/", search: "", hash: "" };
const go = (to: string) => {
  const u = new URL(to, "http://page.test");
  Object.assign(page, { pathname: u.pathname, search: u.search, hash: u.hash });
};

beforeAll(() => {
  Object.assign(globalThis, { location: page });
});

describe("replacing the page's address", () => {
  it.each<[string, string | null, string]>([
    ["replaces the address it saw", null, "/"],
    ["keeps one the page moved to while the router loaded", "/tasks?filter=inbox", "/tasks?filter=inbox"],
  ])("%s", async (_name, movedTo, shown) => {
    go("/notes/n1");
    // The router loads when the test lets it.
    let loaded!: () => void;
    const router = new Promise<{ navigate: (to: string) => void }>((resolve) => { loaded = () => resolve({ navigate: go }); });
    const deps = browserLifecycleDeps(() => router);
    expect(deps.currentAddress()).toBe("/notes/n1");
    deps.replaceAddress("/");
    if (movedTo) go(movedTo);
    loaded();
    await router;
    await Promise.resolve();
    expect(deps.currentAddress()).toBe(shown);
  });
});
