// The workspace host in Debian's Chromium against the service double
// (strict mode): signing in on the host's own screen, setting up the vault
// (passphrase twice, recovery words shown once and confirmed), a reload
// that asks for the vault again, unlocking by passphrase (a wrong one
// refused) and by recovery words, locking, a pending deletion cancelled, a
// blocked workspace that tries again, signing out and staying signed out
// over a reload; the screens' text contrast in both themes.
// Usage: node workspace.mjs <dist> <web-dir>
import { tmpdir } from "node:os";
import { join } from "node:path";
import { checks, launchChromium } from "./chromium.mjs";

const [dist, webDir] = process.argv.slice(2);
const { startDouble } = await import(new URL("../service-double/spawn.mjs", import.meta.url));
const { PASSPHRASE, finalChecks, signInWithCode, unlockVault } = await import(new URL("./admit.mjs", import.meta.url));

const web = await startDouble(["--serve", dist]);
const api = await startDouble(["--strict", "--control", "--origin", web.url]);
const EMAIL = "vault@example.test";

const result = checks();
const check = result.check;
const chromium = await launchChromium(webDir);
const ctx = chromium.browser;
const errors = [];
const page = ctx.pages()[0] ?? (await ctx.newPage());
page.on("pageerror", (e) => errors.push(String(e)));
const alertText = () => page.textContent("[role=alert]");

// Every text of the admission card against the page's background.
const lowContrast = () => page.evaluate(() => {
  const rgb = (c) => c.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number);
  const lum = ([r, g, b]) => [r, g, b].map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; })
    .reduce((s, v, i) => s + v * [0.2126, 0.7152, 0.0722][i], 0);
  const under = (el) => {
    for (let e = el; e; e = e.parentElement) {
      const bg = getComputedStyle(e).backgroundColor;
      if (!/rgba\(.*, 0\)$/.test(bg) && bg !== "transparent") return bg;
    }
    return getComputedStyle(document.documentElement).backgroundColor;
  };
  return [...document.querySelectorAll(".signin-card h1, .signin-card p, .signin-card label, .signin-card li, .signin-card button:not(:disabled)")]
    .flatMap((el) => {
      const [a, b] = [lum(rgb(getComputedStyle(el).color)), lum(rgb(under(el)))];
      const r = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
      return r < 4.5 ? [`${el.tagName} ${el.textContent.slice(0, 24)}: ${r.toFixed(2)}`] : [];
    });
});

// When the sign-in field first shows, on the page's own clock: the page's
// start loads only the screens it can land on, and the workspace's code is
// fetched once that screen is up, asked by nobody.
await page.addInitScript(() => {
  new MutationObserver((_, observer) => {
    if (!document.querySelector("input[name=email]")) return;
    globalThis.__fgSignInShownAt = performance.now();
    observer.disconnect();
  }).observe(document, { childList: true, subtree: true });
});
const workspaceCodeFetch = () => page.evaluate(() => {
  const entry = performance.getEntriesByType("resource").find((e) => /\/assets\/WorkspaceEntry-[^/]*\.js$/.test(e.name));
  return { shownAt: globalThis.__fgSignInShownAt ?? null, fetchedAt: entry ? entry.startTime : null };
});

try {
  await page.goto(web.url + "/");
  await page.waitForSelector("input[name=email]");
  await page.waitForFunction(() => performance.getEntriesByType("resource").some((e) => /\/assets\/WorkspaceEntry-[^/]*\.js$/.test(e.name)), null, { timeout: 10_000 })
    .catch(() => undefined);
  const fetched = await workspaceCodeFetch();
  check("the workspace's code is fetched after the sign-in screen shows, with nothing asked",
    fetched.shownAt !== null && fetched.fetchedAt !== null && fetched.fetchedAt > fetched.shownAt, JSON.stringify(fetched));

  // A service hiccup while the vault is read blocks the workspace with a
  // way to try again.
  // Planned before the code goes in: the page reads the vault as soon as it
  // is signed in, which may be before the suite's next request.
  await signInWithCode(page, api, EMAIL, () => api.control("POST", "faults", { method: "GET", path: "/api/v1/sync/keys", status: 503, code: "unavailable" }));
  await page.waitForSelector("[data-admission=blocked]");
  check("a failed read of the vault blocks with Try again", (await page.textContent("[data-admission=blocked] button.primary")) === "Try again",
    await page.textContent("[data-admission=blocked]"));
  await page.click("text=Try again");

  // The vault set-up: both fields must agree and be long enough.
  await page.waitForSelector("[data-admission=vault-setup] input[name=passphrase]");
  check("the passphrase field has the focus", await page.evaluate(() => document.activeElement?.getAttribute("name")) === "passphrase");
  for (const scheme of ["light", "dark"]) {
    await page.emulateMedia({ colorScheme: scheme });
    const low = await lowContrast();
    check(`${scheme} theme: the vault screen's text at least 4.5:1`, low.length === 0, low.join("; "));
  }
  await page.emulateMedia({ colorScheme: "light" });
  await page.fill("input[name=passphrase]", "short");
  await page.fill("input[name=passphrase-again]", "short");
  await page.click("button:has-text('Set up the vault')");
  check("a short passphrase is refused", (await alertText()) === "Use at least 8 characters.", await alertText());
  await page.fill("input[name=passphrase]", PASSPHRASE);
  await page.fill("input[name=passphrase-again]", PASSPHRASE + "!");
  await page.click("button:has-text('Set up the vault')");
  check("two different passphrases are refused", (await alertText()) === "The two passphrases differ.", await alertText());
  await page.fill("input[name=passphrase-again]", PASSPHRASE);
  await page.press("input[name=passphrase-again]", "Enter");
  await page.waitForSelector("[data-recovery-words]");
  const words = (await page.getAttribute("[data-recovery-words]", "data-recovery-words")).split(" ");
  check("twelve recovery words, numbered", words.length === 12 && (await page.$$eval(".vault-words li", (li) => li.length)) === 12);
  check("opening waits for the words to be kept", await page.isDisabled("button:has-text('Open my workspace')"));
  await page.check("input[name=kept]");
  await page.click("button:has-text('Open my workspace')");
  await page.waitForSelector(`[data-account-email="${EMAIL}"]`);
  check("the workspace opens signed in", (await page.textContent("main h1")) === "Desk");
  const summary = await api.control("GET", `accounts?email=${EMAIL}`);
  check("the service holds the vault's key record", summary.keys === true);

  // A reload keeps the sign-in and the vault, and asks for the passphrase.
  await page.reload();
  await page.waitForSelector("[data-admission=vault-unlock] input[name=passphrase]");
  check("a reload asks to unlock the vault", true);
  await page.fill("input[name=passphrase]", "not the passphrase");
  await page.press("input[name=passphrase]", "Enter");
  await page.waitForSelector("text=That passphrase does not unlock this vault.");
  check("a wrong passphrase is refused and the vault stays locked", (await page.$("#platform")) === null);
  await page.fill("input[name=passphrase]", PASSPHRASE);
  await page.press("input[name=passphrase]", "Enter");
  await page.waitForSelector("#platform", { state: "attached" });
  check("the passphrase unlocks it", (await page.textContent("main h1")) === "Desk");

  // Lock, then the recovery words.
  await page.click("[data-account=signed-in] button:has-text('Lock')");
  await page.waitForSelector("[data-admission=vault-unlock]");
  check("Lock closes the workspace", (await page.$("#platform")) === null);
  await page.click("[data-admission=vault-unlock] [role=tab]:has-text('Recovery words')");
  await page.fill("textarea[name=recovery-words]", words.join("  ").toUpperCase());
  await page.click("[data-admission=vault-unlock] button:has-text('Unlock')");
  await page.waitForSelector("#platform", { state: "attached" });
  check("the recovery words unlock it", true);

  // A deletion request waits in front of the vault until it is cancelled.
  await api.control("POST", "accounts", { email: EMAIL, pendingDeletion: true });
  await page.reload();
  await page.waitForSelector("[data-admission=lifecycle-pending]");
  check("a pending deletion is shown with its date", /scheduled for deletion[\s\S]* on \S/.test(await page.textContent("[data-admission=lifecycle-pending]")));
  await page.click("text=Cancel the deletion");
  await unlockVault(page);
  check("cancelling it leads back to the vault", true);

  // Sign out: back at the sign-in screen on "/", and a reload keeps it so.
  await page.evaluate(() => window.dispatchEvent(new CustomEvent("fg:open-route", { detail: { path: "/tasks" } })));
  await page.waitForFunction(() => location.pathname === "/tasks");
  await page.click("[data-account=signed-in] button:has-text('Sign out')");
  await page.waitForSelector("[data-admission-state=signed-out] input[name=email]");
  // The sign-in screen may show a moment before the address changes.
  const onRoot = await page.waitForFunction(() => location.pathname === "/", null, { timeout: 10_000 }).then(() => true, () => false);
  check("sign-out shows the sign-in screen on /", onRoot, await page.evaluate(() => location.pathname));
  await page.reload();
  await page.waitForSelector("[data-admission-state=signed-out] input[name=email]");
  const left = await page.evaluate(() => Object.keys(localStorage).filter((k) => /session|vault|admitted/.test(k)));
  check("signed out after a reload, with no session or vault state left", left.length === 0, JSON.stringify(left));
  await page.screenshot({ path: join(tmpdir(), "fg-workspace-signed-out.png") });

  // The sign-in page's way back shows without scrolling.
  await page.goto(web.url + "/auth");
  await page.waitForSelector("input[name=email]");
  const back = await page.evaluate(() => { const r = document.querySelector("a[data-back]")?.getBoundingClientRect(); return r ? r.bottom <= innerHeight : false; });
  check("/auth shows Back to Ferngrove in the window", back);

  await finalChecks(check, api, errors);
} catch (e) {
  check("run", false, e?.stack ?? String(e));
} finally {
  await chromium.close().catch(() => undefined);
  await api.stop();
  await web.stop();
}
process.exit(result.failures ? 1 : 0);
