// What the Desk suites (Chromium and the window) seed into the local test
// generation, and how a page script reaches that generation's runtime.
export const LOCAL_GENERATION_KEY = "fg:automation:local-generation";

// Runs in the page.
export function deskRuntime() {
  const engines = window.__fgEngines;
  return engines && engines.localGeneration && engines.localGeneration.services && engines.localGeneration.services.files
    ? engines.localGeneration : window.__fgLocalGeneration;
}

// An expression for the page: waits for the runtime, seeds, answers the ids.
export const SEED_EXPRESSION = `(async () => {
  const find = ${deskRuntime.toString()};
  for (let i = 0; i < 200 && !(find() && find().services && find().services.folders); i++) await new Promise((r) => setTimeout(r, 50));
  const s = find().services;
  const archive = await s.folders.create({ name: "Archive", hidden: true });
  const old = await s.folders.create({ name: "Old", parentId: archive.id });
  const work = await s.folders.create({ name: "Work" });
  const file = (title, extra = {}) => s.files.create({ title, content: "# " + title, ...extra }).then((f) => f.id);
  const ids = { archive: archive.id, old: old.id, work: work.id };
  ids.buried = await file("Buried", { folderId: old.id });
  ids.loose = await file("Loose end");
  for (let i = 0; i < 51; i++) await file("Bulk " + String(i).padStart(2, "0"));
  ids.alpha = await file("Alpha");
  ids.bravo = await file("Bravo");
  ids.zulu = await file("Zulu", { pinned: true });
  return ids;
})()`;

export const seedDesk = (page) => page.evaluate(SEED_EXPRESSION);
