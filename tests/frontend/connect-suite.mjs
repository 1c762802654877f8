// What the Connect suites share: the app served and the service double in
// strict mode, people signed in each in a Chromium profile of their own,
// and the end that checks the contract and page errors and closes it all.
import { checks, launchChromium } from "./chromium.mjs";

const { startDouble } = await import(new URL("../service-double/spawn.mjs", import.meta.url));
const { finalChecks, setUpVault, signInWithCode, unlockIfAsked, visit } = await import(new URL("./admit.mjs", import.meta.url));

export const WAIT = { timeout: 60_000 };

// The names the invite and connect panels ask for.
export async function names(page, first, last) {
  await page.waitForSelector("[data-form=names] input[name=firstName]", WAIT);
  await page.fill("[data-form=names] input[name=firstName]", first);
  await page.fill("[data-form=names] input[name=lastName]", last);
  await page.click("[data-form=names] button[type=submit]");
}

// One invite link of the owner's opened by each visitor, every request
// accepted: each has a chat with the owner. Names are asked once each.
export async function connectToOwner(webUrl, owner, ownerNames, visitors) {
  await visit(owner, webUrl + "/connect?panel=invite");
  await names(owner, ...ownerNames);
  await owner.click("text=Generate Link", WAIT);
  const address = await owner.waitForSelector("input[name=address]", WAIT).then((e) => e.inputValue());
  for (const v of visitors) {
    await v.page.goto(address);
    await unlockIfAsked(v.page);
    await names(v.page, ...v.names);
    await v.page.click("[data-panel=open] button:has-text('Connect')", WAIT);
    await v.page.waitForSelector("text=Connect request sent! Waiting for them to accept.", WAIT);
  }
  await visit(owner, webUrl + "/connect");
  for (let i = 0; i < visitors.length; i++) {
    await owner.click("[data-request] button:has-text('Accept')", WAIT);
    await owner.waitForFunction((n) => document.querySelectorAll("[data-conversation]").length >= n, i + 1, WAIT);
  }
  for (const v of visitors) {
    await visit(v.page, webUrl + "/connect");
    await v.page.waitForSelector("[data-conversation]", WAIT);
  }
}

// A File shared with this person, found among the Desk's Shared Files as
// it arrives (the page is read again while it has not) and opened.
export async function openSharedFromDesk(webUrl, page, title) {
  await visit(page, webUrl + "/desk?tab=files");
  await page.selectOption(".desk-scope select", "shared");
  const row = `.desk-file[data-file^='shared-'] a.desk-title:has-text(${JSON.stringify(title)})`;
  for (let i = 0; !(await page.$(row)); i++) {
    if (i > 12) throw new Error(`the shared File ${title} never reached the Desk`);
    await page.waitForSelector(row, { timeout: 10_000 }).catch(async () => {
      await page.reload();
      await unlockIfAsked(page);
      await page.selectOption(".desk-scope select", "shared");
    });
  }
  await page.click(row);
}

// Waits until the editor under `selector` shows `text`, the others' cursors
// (drawn inside the text of a shared rich-text File) left out.
export const showsText = (page, selector, text, options = { timeout: 90_000 }) => page.waitForFunction(([sel, t]) => {
  const e = document.querySelector(sel);
  if (!e) return false;
  const copy = e.cloneNode(true);
  for (const caret of copy.querySelectorAll(".ProseMirror-yjs-cursor")) caret.remove();
  return copy.textContent.includes(t);
}, [selector, text], options);

// The Share dialog opened by `button` (`inspect` looks at it first), this
// person picked with a role and the File shared.
export async function shareWith(page, button, name, role, inspect = async () => undefined) {
  await page.click(button);
  await page.waitForSelector(`[data-dialog=share] label:has-text('${name}')`, WAIT);
  await inspect();
  await page.check(`[data-dialog=share] label:has-text('${name}') input`);
  await page.selectOption(`[data-dialog=share] select[aria-label='Role for ${name}']`, role);
  await page.click("[data-dialog=share] button:has-text('Share')");
}

// The person taken out of a shared File through its Share dialog.
export async function removeFromShare(page, button, name) {
  const select = `select[aria-label='Role of ${name}']`;
  const role = `[data-dialog=share] ${select}`;
  await page.click(button);
  await page.waitForSelector(role, WAIT);
  await page.click(`[data-dialog=share] li:has(${select}) button:has-text('Remove')`);
  await page.waitForFunction((sel) => !document.querySelector(sel), role, WAIT);
  await page.click("[data-dialog=share] button:has-text('Close')");
}

// Ada's invite link opened by Bob, his request accepted: both have the chat.
export const connectAdaAndBob = (webUrl, ada, bob) => connectToOwner(webUrl, ada, ["Ada", "Lovelace"], [{ page: bob, names: ["Bob", "Builder"] }]);

// Ada and Bob signed in, each in a Chromium of their own, and connected
// (FG_TEST_VERBOSE shows their pages' consoles).
export async function adaAndBob(suite) {
  const ada = await suite.person("ada@example.test");
  const bob = await suite.person("bob@example.test");
  if (process.env.FG_TEST_VERBOSE) for (const [who, p] of [["ada", ada], ["bob", bob]]) p.on("console", (m) => console.log(`${who}: ${m.text()}`));
  await connectAdaAndBob(suite.web.url, ada, bob);
  return { ada, bob };
}

export async function connectSuite(dist, webDir) {
  const web = await startDouble(["--serve", dist]);
  const api = await startDouble(["--strict", "--control", "--origin", web.url]);
  const result = checks();
  const errors = [];
  const opened = [];
  return {
    web, api, check: result.check,
    // A signed-in account with its vault set up, on the app's start page.
    async person(email, launch = {}) {
      const chromium = await launchChromium(webDir, launch);
      opened.push(chromium);
      const page = chromium.browser.pages()[0] ?? (await chromium.browser.newPage());
      page.on("pageerror", (e) => errors.push(String(e)));
      await page.goto(web.url + "/");
      await signInWithCode(page, api, email);
      await setUpVault(page);
      return page;
    },
    // Runs the scenario, then the common checks; exits with the verdict.
    async run(scenario) {
      try {
        await scenario();
        await finalChecks(result.check, api, errors);
      } catch (e) {
        result.check("the suite ran to its end", false, String(e?.stack ?? e));
      } finally {
        for (const c of opened) await c.close().catch(() => undefined);
        await api.stop();
        await web.stop();
      }
      process.exit(result.failures ? 1 : 0);
    },
  };
}
