// Sign-in end to end in Debian's Chromium against the service double (strict
// mode) on another loopback origin: e-mail, the code from the double's
// outbox, "Signing you in…", the vault, the signed-in state kept over a
// reload; two tabs whose token expires send one refresh; with a device limit
// of 1 a second profile removes the first device in the dialog (confirming
// with the vault's passphrase) and signs in, and the first profile's next
// refresh signs it out.
// Usage: node signin.mjs <dist> <web-dir>
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createRequire } from "node:module";
import { createHash } from "node:crypto";

const [dist, webDir] = process.argv.slice(2);
const require = createRequire(join(webDir, "package.json"));
const { chromium } = require("playwright-core");
const { startDouble } = await import(new URL("../service-double/spawn.mjs", import.meta.url));
const { PASSPHRASE, finalChecks, latestCode: codeFrom, setUpVault, signInWithCode, unlockVault, visit } = await import(new URL("./admit.mjs", import.meta.url));

// The front end from a double of its own (static files only), the service
// from another: two origins, as in a deployment.
const web = await startDouble(["--serve", dist]);
const api = await startDouble(["--strict", "--control", "--origin", web.url, "--web-origin", web.url]);
const post = (path, body) => fetch(api.url + path, {
  method: "POST", headers: { "content-type": "application/json", "x-ferngrove-csrf": "1" }, body: JSON.stringify(body),
});
const EMAIL = "reader@example.test";

let failures = 0;
function check(name, ok, detail = "") {
  console.log(`${ok ? "ok  " : "FAIL"} ${name}${ok ? "" : " " + detail}`);
  if (!ok) failures++;
}

const profiles = [];
async function profile() {
  const dir = mkdtempSync(join(tmpdir(), "fg-signin-"));
  const ctx = await chromium.launchPersistentContext(dir, {
    executablePath: "/usr/bin/chromium", headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  profiles.push({ ctx, dir });
  return ctx;
}

const errors = [];
function watch(page) {
  page.on("pageerror", (e) => errors.push(String(e)));
  return page;
}

const latestCode = (email) => codeFrom(api, email);

// The sign-in screen, as a new user meets it: point it at the service, ask
// for a code, type it; the answer slowed a little so the in-between state
// can be seen.
async function signInThroughScreen(page, email, { expectDialog = false } = {}) {
  await page.goto(web.url + "/auth");
  await signInWithCode(page, api, email, async () => {
    await api.control("POST", "faults", { path: "/api/v1/auth/verify", delayMs: 600 });
    if (expectDialog) await api.control("POST", "faults", { path: "/api/v1/auth/admission/complete", delayMs: 600 });
  });
}

try {
  const first = await profile();
  const a = watch(first.pages()[0] ?? (await first.newPage()));
  // A first try against an address where nothing answers: the failure names
  // it and the setting to change; a new address takes the old error away.
  await a.goto(web.url + "/auth");
  await a.waitForSelector("input[name=email]");
  await a.click("details.signin-service summary");
  await a.fill("input[name=service]", "http://127.0.0.1:9");
  await a.click("text=Use this service");
  await a.fill("input[name=email]", EMAIL);
  await a.click("text=Send sign-in code");
  const unsent = await (await a.waitForSelector(".signin-error")).textContent();
  check("a code that could not be sent names the address and the setting", unsent
    === 'Could not send the sign-in code: no Ferngrove service answered at http://127.0.0.1:9. Check the address under "Service address", then try again.', unsent);
  await a.fill("input[name=service]", api.url);
  await a.click("text=Use this service");
  check("a changed address clears the old error", (await a.$(".signin-error")) === null);
  await signInThroughScreen(a, EMAIL);
  await a.waitForSelector("text=Signing you in…", { timeout: 5000 });
  check("shows Signing you in…", true);
  // "Signed in! Redirecting…" shows only until the page moves on, and a
  // wait for it that the move cuts off starts again on the next page: wait
  // for the move.
  await a.waitForURL(web.url + "/");
  await setUpVault(a);
  await a.waitForSelector(`[data-account-email="${EMAIL}"]`);
  check("lands signed in", (await a.textContent("[data-account=signed-in]")).includes(`Signed in as ${EMAIL}`));
  const stored = await a.evaluate(() => ({
    account: localStorage.getItem("ferngrove_session_account_id"), token: JSON.stringify(localStorage).includes("fgat_"),
  }));
  check("the page keeps the identity and no token", stored.account?.startsWith("acc_") && !stored.token, JSON.stringify(stored));
  await a.reload();
  await unlockVault(a);
  await a.waitForSelector(`[data-account-email="${EMAIL}"]`);
  check("still signed in after a reload", true);

  // Two tabs, one expiring session: one refresh between them.
  const b = watch(await first.newPage());
  await visit(b, web.url + "/");
  await b.waitForSelector(`[data-account-email="${EMAIL}"]`);
  // Which tab and which of its documents sent each refresh, for a failure's
  // report.
  const started = Date.now();
  const sent = [];
  const documents = { a: 0, b: 0 };
  for (const [name, tab] of [["a", a], ["b", b]]) {
    tab.on("framenavigated", (f) => { if (f === tab.mainFrame()) documents[name]++; });
    tab.on("request", (r) => {
      if (r.method() === "POST" && r.url().endsWith("/api/v1/auth/refresh")) sent.push(`${Date.now() - started} ms: tab ${name}, document ${documents[name]}`);
    });
  }
  // A page of the application refreshes as soon as any request of its own
  // finds the expiry close, and one cut off by a reload leaves the expiry
  // behind for the next page to refresh again. So the expiry moves while both
  // tabs show a plain file of the origin, and then both open the application.
  const plain = await a.evaluate(() => document.querySelector("link[rel=stylesheet]")?.href ?? document.querySelector("script[src]").src);
  await Promise.all([a.goto(plain), b.goto(plain)]);
  await a.evaluate(() => localStorage.setItem("ferngrove_session_access_expires_at", new Date(Date.now() + 30_000).toISOString()));
  await api.control("DELETE", "requests");
  // Both pages admit the device again (a request under the session) before
  // they ask for the vault.
  await Promise.all([a.goto(web.url + "/"), b.goto(web.url + "/")]);
  await Promise.all([a.waitForSelector("[data-admission=vault-unlock]"), b.waitForSelector("[data-admission=vault-unlock]")]);
  const { requests } = await api.control("GET", "requests?path=/api/v1/auth/refresh");
  const posts = requests.filter((r) => r.method === "POST");
  check("two tabs send exactly one refresh", posts.length === 1, `${JSON.stringify(requests)}; sent: ${sent.join("; ")}`);
  await b.close();

  // A second profile on a full account.
  await api.control("POST", "accounts", { email: EMAIL, deviceLimit: 1 });
  const second = await profile();
  const c = watch(second.pages()[0] ?? (await second.newPage()));
  await signInThroughScreen(c, EMAIL, { expectDialog: true });
  await c.waitForSelector("[role=dialog][data-device-limit]");
  check("a full account shows the device-limit dialog", (await c.textContent("#device-limit-title")) === "Device limit reached");
  await c.waitForSelector("input[name=device]");
  const listed = await c.$$eval("input[name=device]", (els) => els.length);
  check("the dialog lists the account's device", listed === 1, String(listed));
  await c.check("input[name=device]");
  await c.click("text=Remove and sign in");
  // The account has a vault: removing a device needs its passphrase.
  await c.waitForSelector("[data-device-limit-vault] input[name=vault-passphrase]");
  check("removing a device asks for the vault", (await c.textContent("[data-device-limit] [role=alert]")).includes("passphrase or recovery words"));
  await c.fill("input[name=vault-passphrase]", "not the passphrase");
  await c.click("text=Remove and sign in");
  await c.waitForSelector("text=That passphrase does not unlock this vault.");
  check("a wrong passphrase removes nothing", (await api.control("GET", `accounts?email=${EMAIL}`)).devices.length === 1);
  await c.fill("input[name=vault-passphrase]", PASSPHRASE);
  await c.click("text=Remove and sign in");
  await c.waitForURL(web.url + "/");
  await unlockVault(c);
  await c.waitForSelector(`[data-account-email="${EMAIL}"]`);
  check("the second profile signs in", true);

  // The first profile's next refresh finds its device removed.
  await a.evaluate(() => localStorage.setItem("ferngrove_session_access_expires_at", new Date(Date.now() + 30_000).toISOString()));
  await a.reload();
  await a.waitForSelector("[data-admission-state=signed-out] [data-signed-out-reason]");
  check("the removed profile is signed out on its next refresh and told it was removed",
    (await a.textContent("[data-signed-out-reason=device_removed]"))?.includes("This device was removed from your account.") === true);
  const left = await a.evaluate(() => localStorage.getItem("ferngrove_session_account_id"));
  check("its local session metadata is gone", left === null, String(left));

  // Sign-out from the frame.
  await c.click("[data-account=signed-in] button:has-text('Sign out')");
  await c.waitForSelector("[data-admission-state=signed-out] input[name=email]");
  await c.reload();
  await c.waitForSelector("[data-admission-state=signed-out] input[name=email]");
  check("sign-out holds over a reload", true);

  // A third profile: the mailed link, a code handed back by a browser
  // sign-in, a spent link, and approving a command-line client.
  const third = await profile();
  const e = watch(third.pages()[0] ?? (await third.newPage()));
  await e.goto(web.url + "/auth");
  await e.waitForSelector("input[name=email]");
  await e.evaluate((u) => localStorage.setItem("ferngrove_sync_url", u), api.url);
  await post("/api/v2/auth/magic-link", { email: "links@example.test", platform: "web" });
  const mail = (await api.control("GET", "outbox?to=links@example.test")).messages.at(-1);
  check("the mailed link opens this web origin's /auth", mail.link.startsWith(web.url + "/auth?token="), mail.link);
  await e.goto(mail.link);
  await e.waitForSelector("text=Open in ferngrove?");
  check("a desktop browser is offered the app first", (await e.getAttribute("a:has-text('Open in ferngrove')", "href")) === `ferngrove://app/auth?token=${mail.token}`);
  await e.click("text=Continue in the browser");
  await e.waitForURL(web.url + "/");
  await setUpVault(e);
  await e.waitForSelector("[data-account-email='links@example.test']");
  check("the link signs the browser in", true);
  await e.goto(mail.link);
  await e.click("text=Continue in the browser");
  await e.waitForSelector("text=Sign-in failed");
  check("a spent link fails with a way back", (await e.$$eval(".signin-card a", (as) => as.map((a) => a.getAttribute("href")))).join(" ") === "/auth /",
    await e.textContent(".signin-card"));

  const verifier = "ferngrove-cli-verifier-0123456789abcdefghijkl";
  const challenge = createHash("sha256").update(verifier).digest("base64url");
  await e.goto(`${web.url}/auth/device?challenge=${challenge}&grant=cli`);
  await e.waitForSelector("text=Approve Ferngrove command-line client?");
  await e.check("input[type=checkbox]");
  await e.click("button:has-text('Approve')");
  await e.waitForSelector("[data-device-code]");
  const deviceCode = await e.getAttribute("[data-device-code]", "data-device-code");
  check("the approval ends with the code and the closing line", (await e.textContent(".signin-card")).includes("You can close this browser tab."));
  const cli = await post("/api/v1/auth/exchange", {
    code: deviceCode, code_verifier: verifier, device: { deviceName: "cli", platform: "linux", fingerprint: "fp_00000000000000c1", clientMode: "native" },
  });
  check("the client exchanges the shown code with its verifier", cli.status === 200, String(cli.status));

  await post("/api/v2/auth/magic-link", { email: "handed@example.test", platform: "desktop" });
  const handoff = await (await post("/api/v1/auth/verify", { token: await latestCode("handed@example.test"), handoff: { client: "web" } })).json();
  await visit(e, web.url + "/");
  await e.click("[data-account=signed-in] button:has-text('Sign out')");
  await e.waitForSelector("[data-admission-state=signed-out]");
  // The exchange is held back, so that the address can be seen while the
  // code is in use however long the page takes to start.
  await api.control("POST", "faults", { path: "/api/v1/auth/exchange", delayMs: 3000 });
  await e.goto(`${web.url}/auth?code=${handoff.handoff.code}`);
  const cleared = await e.waitForFunction(() => location.pathname === "/auth" && location.search === "", null, { polling: 20 }).then(() => true, () => false);
  check("the code leaves the address before it is used", cleared);
  await e.waitForURL(web.url + "/");
  await setUpVault(e);
  await e.waitForSelector("[data-account-email='handed@example.test']");
  check("a handed-back code signs in", true);

  // Without its crypto engine the page can open nothing: it says so in
  // the page instead of staying blank, and a reload once the engine can be
  // fetched starts it.
  const fourth = await profile();
  const f = watch(fourth.pages()[0] ?? (await fourth.newPage()));
  await f.route("**/ferngrove_crypto*.wasm", (route) => route.abort());
  await f.goto(web.url + "/");
  await f.waitForSelector("[role=alert].start-failure");
  check("a page whose crypto engine cannot be fetched says so",
    (await f.textContent("[role=alert].start-failure")).startsWith("Ferngrove could not start its crypto engine:"), await f.textContent("#root"));
  await f.unroute("**/ferngrove_crypto*.wasm");
  await f.reload();
  await f.waitForSelector("input[name=email]");
  check("…and a reload with the engine reachable starts", !(await f.$(".start-failure")));

  await finalChecks(check, api, errors);
} catch (e) {
  check("run", false, e?.stack ?? String(e));
} finally {
  for (const p of profiles) { await p.ctx.close().catch(() => undefined); rmSync(p.dir, { recursive: true, force: true }); }
  await api.stop();
  await web.stop();
}
process.exit(failures ? 1 : 0);
