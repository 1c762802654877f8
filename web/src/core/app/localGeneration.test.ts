import { IDBFactory } from "fake-indexeddb";
import { describe, expect, test } from "vitest";
import { indexedDbDatabases } from "../store/indexeddb";
import { LOCAL_GENERATION_KEY, localGenerationRequested, openLocalGeneration } from "./localGeneration";

function memoryStorage(seed: Record<string, string> = {}) {
  const m = new Map(Object.entries(seed));
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), removeItem: (k: string) => void m.delete(k), key: () => null, length: 0 };
}

describe("the local test generation", () => {
  test.each([
    [true, "1", "runtime"],
    [true, "browser", "browser"],
    [false, "1", null],
    [undefined, "browser", null],
    [true, null, null],
    [true, "true", null],
  ])("driven %s, key %s: opened over %s", (webdriver, key, opened) => {
    const storage = memoryStorage(key === null ? {} : { [LOCAL_GENERATION_KEY]: key });
    expect(localGenerationRequested({ navigator: { webdriver } }, storage)).toBe(opened);
  });

  test("every service works over its store, and what it wrote is there when it opens again", async () => {
    const factory = new IDBFactory();
    const options = { databases: indexedDbDatabases({ factory: () => factory }), storage: memoryStorage() };
    const first = await openLocalGeneration(options);
    const note = await first.services.files.create({ title: "", content: "# Kept [[Site]]" });
    // A project is a file of its own kind: the index reads past it.
    await first.services.projects.createFromManifest({ project_id: "prj_1", name: "Site", created_at: "2026-01-01T00:00:00Z" });
    await first.services.index.reload();
    expect((await first.services.projects.list()).map((p) => p.name)).toEqual(["Site"]);
    expect(first.sync.isUsable("events")).toBe(true);
    await first.close();
    const second = await openLocalGeneration(options);
    expect((await second.services.files.open(String(note.id)))?.file.content).toBe("# Kept [[Site]]");
    await second.close();
  });
});
