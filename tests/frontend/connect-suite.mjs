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

// Ada's invite link opened by Bob, his request accepted: both have the chat.
export const connectAdaAndBob = (webUrl, ada, bob) => connectToOwner(webUrl, ada, ["Ada", "Lovelace"], [{ page: bob, names: ["Bob", "Builder"] }]);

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
