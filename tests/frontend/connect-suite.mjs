// What the Connect suites share: the app served and the service double in
// strict mode, people signed in each in a Chromium profile of their own,
// and the end that checks the contract and page errors and closes it all.
import { checks, launchChromium } from "./chromium.mjs";

const { startDouble } = await import(new URL("../service-double/spawn.mjs", import.meta.url));
const { finalChecks, setUpVault, signInWithCode } = await import(new URL("./admit.mjs", import.meta.url));

export const WAIT = { timeout: 60_000 };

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
