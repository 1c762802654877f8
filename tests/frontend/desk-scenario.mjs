// The Desk scenario both runtimes play: Chromium (desk.mjs) and the real
// window (desk-webdriver.mjs), on the test generation the drivers open. The
// driver goes to a path of the app, reloads, waits for a page function to
// answer truthy, runs one, types into a field (with Enter, or filling it
// as it is), picks an option, clicks, and drags one element onto another
// with real pointer input. Page functions reach the generation's services
// through `window.__fgTest()` (tasks-scenario.mjs's prelude).
import { SEED_EXPRESSION } from "./desk-seed.mjs";

// Runs in the page: the seed's expression, evaluated there.
const seed = new Function(`return ${SEED_EXPRESSION}`);

const total = () => document.querySelector(".desk-list")?.getAttribute("data-total") ?? (document.querySelector(".desk-empty") ? "0" : null);
const titles = () => [...document.querySelectorAll(".desk-list .desk-file .desk-title")].map((e) => e.textContent);
const catalog = (id) => window.__fgTest().services.files.getCatalog(id);

export async function deskScenario(d, check) {
  await d.go("/trash");
  await d.wait(() => !!(document.querySelector(".trash") && window.__fgTest()?.services?.folders));
  const ids = await d.run(seed);

  // A hidden folder's sub-folder: out of All Files, listed when opened.
  await d.go("/desk");
  const all = await d.wait(() => document.querySelector('.desk-list[data-total]') && document.querySelector(".desk-list").getAttribute("data-total"));
  check("All Files lists every file but the buried one (55)", all === "55", all);
  await d.fill(".desk-search", "buried");
  await d.wait(() => document.querySelector(".desk-empty"));
  check("the file in a hidden folder's sub-folder is not in All Files", true);
  check("the hidden folder is not in the folder panel", !(await d.run((id) => !!document.querySelector(`[data-folder="${id}"]`), ids.archive)));
  await d.go(`/desk?folder=${ids.old}`);
  await d.wait((id) => document.querySelector(`[data-folder-open="${id}"]`) && document.querySelector(".desk-list"), ids.old);
  check("the sub-folder opened directly lists its file", (await d.run(titles)).join() === "Buried", JSON.stringify(await d.run(titles)));

  // Search after typing: 51 matches in pages of 50 and 1.
  await d.go("/desk");
  await d.wait(total);
  await d.fill(".desk-search", "bulk");
  await d.wait(() => document.querySelector('.desk-list[data-total="51"]'));
  const first = await d.run(() => ({ rows: document.querySelectorAll(".desk-list .desk-file").length, pager: document.querySelector(".desk-pager")?.textContent }));
  check("51 matches show 50 on the first page", first.rows === 50 && /Page 1 of 2/.test(first.pager), JSON.stringify(first));
  await d.click(".desk-pager button:last-of-type");
  await d.wait(() => document.querySelector('[data-page="2"]'));
  check("and 1 on the second", (await d.run(titles)).length === 1, JSON.stringify(await d.run(titles)));

  // A → Z with the pinned file first.
  await d.go("/desk");
  await d.wait(total);
  await d.select(".desk-sort", "a-z");
  await d.wait(() => document.querySelector(".desk-list .desk-file")?.getAttribute("data-pinned") === "true");
  const sorted = await d.run(titles);
  check("A → Z puts the pinned Zulu first, then Alpha", sorted[0].endsWith("Zulu") && sorted[1] === "Alpha", JSON.stringify(sorted.slice(0, 3)));

  // Rename locks the title; pin; both kept after a reload.
  await d.fill(".desk-search", "end");
  await d.wait(() => document.querySelector('.desk-list[data-total="1"]'));
  await d.click(`[data-file="${ids.loose}"] [data-action=rename]`);
  await d.wait((id) => document.querySelector(`[data-file="${id}"] .desk-inline-edit`), ids.loose);
  await d.type(`[data-file="${ids.loose}"] .desk-inline-edit`, "Tied end", { clear: true });
  await d.wait((id) => document.querySelector(`[data-file="${id}"] .desk-title`)?.textContent.endsWith("Tied end"), ids.loose);
  await d.click(`[data-file="${ids.loose}"] [data-action=pin]`);
  await d.wait((id) => document.querySelector(`[data-file="${id}"][data-pinned="true"]`), ids.loose);
  await d.reload();
  await d.wait(total);
  const renamed = await d.run(catalog, ids.loose);
  check("the new title is kept and locked", renamed.title === "Tied end" && renamed.titleLocked === true, JSON.stringify(renamed));
  check("the pin is kept", await d.run((id) => !!document.querySelector(`[data-file="${id}"][data-pinned="true"]`), ids.loose));

  // A new folder, named in place and kept.
  await d.click("[data-new-folder]");
  await d.wait(() => document.querySelector(".desk-folder-panel .desk-inline-edit"));
  await d.type(".desk-folder-panel .desk-inline-edit", "Projects");
  await d.wait(() => [...document.querySelectorAll(".desk-tree .desk-folder-name")].some((e) => e.textContent === "Projects"));
  await d.reload();
  await d.wait(() => [...document.querySelectorAll(".desk-tree .desk-folder-name")].some((e) => e.textContent === "Projects"));
  check("the new folder is kept", true);

  // A File dragged onto a folder of the panel moves into it.
  await d.go("/desk");
  await d.wait((id) => document.querySelector(`[data-file="${id}"]`), ids.alpha);
  await d.drag(`[data-file="${ids.alpha}"] .desk-kind`, `[data-folder="${ids.work}"] .desk-folder`);
  const moved = await d.wait(([id, folder]) => window.__fgTest().services.files.getCatalog(id).then((f) => f.folderId === folder),
    [ids.alpha, ids.work]).catch(() => false);
  check("the dropped file is in the folder", moved === true, JSON.stringify((await d.run(catalog, ids.alpha)).folderId));
  await d.go(`/desk?folder=${ids.work}`);
  await d.wait((id) => document.querySelector(`[data-folder-open="${id}"]`) && document.querySelector(".desk-list, .desk-empty"), ids.work);
  check("and listed there after a reload", (await d.run(titles)).includes("Alpha"), JSON.stringify(await d.run(titles)));

  // Trash and restore: the file comes back as it was.
  await d.go("/desk");
  await d.wait((id) => document.querySelector(`[data-file="${id}"]`), ids.zulu);
  const before = await d.run(catalog, ids.zulu);
  await d.click(`[data-file="${ids.zulu}"] [data-action=trash]`);
  await d.click('[data-confirm-answer="ok"]');
  await d.wait((id) => !document.querySelector(`[data-file="${id}"]`), ids.zulu);
  await d.go("/trash");
  await d.wait((id) => document.querySelector(`[data-trash-item="${id}"]`), ids.zulu);
  await d.reload();
  await d.wait((id) => document.querySelector(`[data-trash-item="${id}"]`), ids.zulu);
  check("the trashed file is in the Trash, also after a reload", true);
  await d.click(`[data-trash-item="${ids.zulu}"] [data-action=restore]`);
  await d.wait((id) => !document.querySelector(`[data-trash-item="${id}"]`), ids.zulu);
  await d.go("/desk");
  await d.wait((id) => document.querySelector(`[data-file="${id}"][data-pinned="true"]`), ids.zulu);
  const after = await d.run(catalog, ids.zulu);
  const same = (r) => JSON.stringify({ ...r, updatedAt: null });
  check("restored unchanged but for its update time, pinned and listed again", same(after) === same(before), `${same(before)}\n${same(after)}`);

  // Deleting for good from the Trash asks first and stays done.
  await d.click(`[data-file="${ids.bravo}"] [data-action=trash]`);
  await d.click('[data-confirm-answer="ok"]');
  await d.wait((id) => !document.querySelector(`[data-file="${id}"]`), ids.bravo);
  await d.go("/trash");
  await d.wait((id) => document.querySelector(`[data-trash-item="${id}"]`), ids.bravo);
  const listed = await d.run((id) => document.querySelector(`[data-trash-item="${id}"] .trash-title`).textContent, ids.bravo);
  await d.click(`[data-trash-item="${ids.bravo}"] [data-action=delete]`);
  const asked = await d.wait(() => document.querySelector("[data-confirm]")?.textContent);
  check("deleting asks first", /Permanently delete this file\?/.test(asked), asked);
  // It names what goes, and the Trash stays in sight behind it.
  const dialog = await d.run(() => ({ subject: document.querySelector("[data-confirm-subject]")?.textContent ?? null,
    behind: getComputedStyle(document.querySelector(".confirm-backdrop")).backgroundColor }));
  check("the question names the file, over the dimmed screen",
    dialog.subject === listed && /^rgba\(0, 0, 0, 0\.4\)$/.test(dialog.behind), JSON.stringify({ listed, ...dialog }));
  await d.click('[data-confirm-answer="ok"]');
  await d.wait((id) => !document.querySelector(`[data-trash-item="${id}"]`), ids.bravo);
  await d.reload();
  await d.wait(() => document.querySelector(".trash-list, [data-empty]"));
  check("a permanently deleted file stays gone", !(await d.run((id) => !!document.querySelector(`[data-trash-item="${id}"]`), ids.bravo)));

  // An archived event is in the Trash and comes back through the calendar's
  // own service.
  const eventId = await d.run(() => {
    const s = window.__fgTest().services;
    return s.planning.events.create({ title: "", startTime: "2026-12-20T10:00:00.000Z", endTime: "2026-12-20T11:00:00.000Z", profileId: "human" })
      .then((e) => s.planning.events.archive(e.id)).then((e) => e.id);
  });
  await d.reload();
  const shown = await d.wait((id) => document.querySelector(`[data-trash-item="${id}"]`)?.textContent, eventId);
  check("an archived event without a title is listed as Untitled event", /Untitled event/.test(shown), shown);
  await d.click(`[data-trash-item="${eventId}"] [data-action=restore]`);
  await d.wait((id) => !document.querySelector(`[data-trash-item="${id}"]`), eventId);
  const event = await d.run((id) => window.__fgTest().services.planning.events.get(id), eventId);
  check("restoring it unarchives the event", event && event.archived === false, JSON.stringify(event));

  // A tree longer than a screen is drawn in slices after the first page:
  // every folder still ends up in it, in panel order.
  const many = await d.run(async () => {
    const s = window.__fgTest().services, ids = [];
    for (let i = 0; i < 200; i++) ids.push((await s.folders.create({ name: "Many " + String(i).padStart(3, "0") })).id);
    return ids;
  });
  await d.go("/desk");
  await d.wait(total);
  const tree = await d.wait((ids) => {
    const rows = [...document.querySelectorAll(".desk-tree [data-folder]")].map((e) => e.getAttribute("data-folder"));
    return ids.every((id) => rows.includes(id)) && rows;
  }, many);
  const order = tree.filter((id) => many.includes(id));
  check("every one of 200 more folders is drawn in the tree, in order", order.join() === many.join(), `${order.length} of ${many.length}`);
}
