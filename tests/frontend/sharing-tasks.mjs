// Shared task lists end to end in Debian's Chromium against the service
// double (strict mode): Ada and Bob connect; Ada shares "Groceries" with Bob
// to view only. Bob sees the list and its task marked "View only", cannot
// complete it, and his own tag on the task stays, also after a reload,
// while Ada's task keeps hers. Ada makes Bob an editor and his completion
// reaches her. Stopping sharing meets "v2_scope_unshare_group_remains"
// once, offers "Try again", then the list is Ada's own again and leaves
// Bob's devices.
// Usage: node sharing-tasks.mjs <dist> <web-dir>
import { connectAdaAndBob, connectSuite, WAIT } from "./connect-suite.mjs";

const [dist, webDir] = process.argv.slice(2);
const { unlockIfAsked, visit } = await import(new URL("./admit.mjs", import.meta.url));
const suite = await connectSuite(dist, webDir);
const { web, api, check } = suite;

const row = (title) => `.task-row:has(.task-open[aria-label="Open ${title}"])`;
const openList = async (page, name) => {
  await page.click(`.tasks-list-lane button:has-text("${name}")`, WAIT);
  await page.waitForSelector(`#list-title:has-text("${name}")`, WAIT);
};
const menu = async (page, item) => {
  await page.click(".tasks-list-head button:has-text('List options')");
  await page.click(`[role=menu] button:has-text("${item}")`, WAIT);
};
const notice = (page, text) => page.waitForSelector(`.tasks-share-notice:has-text("${text}")`, WAIT);
// Messages and scope changes travel on the runtimes' own polling; the
// view follows the scope's store.
const shows = (page, selector) => page.waitForSelector(selector, { timeout: 90_000 });

await suite.run(async () => {
  const ada = await suite.person("ada@example.test");
  const bob = await suite.person("bob@example.test");

  await connectAdaAndBob(web.url, ada, bob);

  // Ada's list with one task; Bob has a tag of his own.
  await visit(ada, web.url + "/tasks");
  await ada.click("button[aria-label='New list']", WAIT);
  await ada.fill(".task-dialog input", "Groceries");
  await ada.click(".task-dialog button:has-text('Add list')");
  await ada.waitForSelector("#list-title:has-text('Groceries')", WAIT);
  await ada.fill("input[aria-label='Add to Groceries']", "Milk");
  await ada.press("input[aria-label='Add to Groceries']", "Enter");
  await ada.waitForSelector(row("Milk"), WAIT);
  await visit(bob, web.url + "/tasks");
  await bob.fill("input[aria-label='Add to Inbox']", "Call the plumber #errand");
  await bob.press("input[aria-label='Add to Inbox']", "Enter");
  await bob.waitForSelector(row("Call the plumber"), WAIT);

  // Share to view only.
  await menu(ada, "Share…");
  await ada.waitForSelector("[data-dialog=share] label:has-text('Bob Builder')", WAIT);
  await ada.check("[data-dialog=share] label:has-text('Bob Builder') input");
  await ada.selectOption("[data-dialog=share] select[aria-label='Role for Bob Builder']", "viewer");
  await ada.click("[data-dialog=share] button:has-text('Share')");
  await notice(ada, "Groceries is shared");
  check("the first share says the list is shared", true);
  await openList(ada, "Groceries");
  await ada.waitForSelector(row("Milk"), WAIT);
  check("the shared list keeps its task for Ada", true);

  await shows(bob, ".tasks-list-lane button:has-text('Groceries')");
  await openList(bob, "Groceries");
  await bob.waitForSelector(row("Milk"), WAIT);
  check("Bob reads the list Ada shared", true);
  check("Bob's list says view only and offers no field to add", !!(await bob.$(".tasks-list-view > .task-viewonly")) && !(await bob.$("input[aria-label='Add to Groceries']")));
  const box = `${row("Milk")} .task-check`;
  check("Bob cannot complete the task", await bob.$eval(box, (e) => e.disabled));
  await bob.click(box, { force: true }).catch(() => undefined);
  await bob.waitForTimeout(500);
  check("and forcing the click changes nothing", !(await bob.$eval(box, (e) => e.checked)));

  // A reader's own tag stays with him.
  await bob.click(`${row("Milk")} .task-open`);
  await bob.click(".task-editor .task-tag-picker button:has-text('#errand')", WAIT);
  await bob.waitForSelector(".task-editor .task-tag-picker button[aria-pressed=true]:has-text('#errand')", WAIT);
  await bob.reload();
  await unlockIfAsked(bob);
  await shows(bob, ".tasks-list-lane button:has-text('Groceries')");
  await openList(bob, "Groceries");
  await bob.click(`${row("Milk")} .task-open`, WAIT);
  await bob.waitForSelector(".task-editor .task-tag-picker button[aria-pressed=true]:has-text('#errand')", WAIT);
  check("Bob's tag on the shared task is kept over a reload", true);
  await ada.click(`${row("Milk")} .task-open`);
  await ada.waitForSelector(".task-editor", WAIT);
  check("Ada's task does not carry Bob's tag", !(await ada.$(".task-editor .task-tag-picker button[aria-pressed=true]")));

  // The list's records travel under the scope's own path (the double's
  // sharing test shows a reader's push refused there).
  const scopeId = (await api.control("GET", "requests")).requests.map((r) => /^\/api\/v2\/scopes\/(gs_[0-9a-f]+)\//.exec(r.path)?.[1]).find(Boolean);
  check("the list travels in a scope", !!scopeId, String(scopeId));

  // Ada makes Bob an editor; his completion reaches her.
  await menu(ada, "People…");
  await ada.waitForSelector("[data-dialog=share] select[aria-label='Role of Bob Builder']", WAIT);
  await ada.selectOption("[data-dialog=share] select[aria-label='Role of Bob Builder']", "editor");
  await ada.waitForTimeout(300);
  await ada.click("[data-dialog=share] button:has-text('Close')");
  await bob.waitForFunction((sel) => document.querySelector(sel)?.disabled === false, box, { timeout: 90_000 });
  await bob.click(box);
  await ada.waitForFunction(() => !document.querySelector(".tasks-list-view .task-row .task-open[aria-label='Open Milk']"), null, { timeout: 90_000 });
  check("an editor's completion reaches the maintainer", true);

  // Stop sharing: the service refuses once while the group remains.
  await api.control("POST", "faults", { method: "POST", path: `/api/v2/scopes/${scopeId}/unshare`, status: 409, code: "v2_scope_unshare_group_remains", error: "Other people are still in the scope." });
  await openList(ada, "Groceries");
  await menu(ada, "Stop sharing…");
  const asked = await ada.waitForSelector("[data-confirm] #confirm-text", WAIT).then((e) => e.textContent());
  check("stopping asks first with the list's sentence", asked.includes("Groceries becomes one of your own lists again. It leaves the devices of everyone else in it."), asked);
  await ada.click("[data-confirm-answer=ok]");
  await ada.waitForSelector(".tasks-share-notice button:has-text('Try again')", WAIT);
  check("a group that remains offers Try again", true);
  await ada.click(".tasks-share-notice button:has-text('Try again')");
  await notice(ada, "Groceries isn't shared anymore");
  await ada.reload();
  await unlockIfAsked(ada);
  await openList(ada, "Groceries");
  check("Ada keeps the list as her own, without its sharing", !(await ada.$(".tasks-list-view > .task-viewonly")));
  await menu(ada, "Share…").then(() => ada.keyboard.press("Escape"));
  check("and can share it again", true);
  await bob.waitForFunction(() => ![...document.querySelectorAll(".tasks-list-lane button")].some((b) => b.textContent.includes("Groceries")), null, { timeout: 90_000 });
  check("the list leaves Bob's devices", true);
});
