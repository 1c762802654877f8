// Getting a browser page into the workspace the way a person does, for the
// Chromium suites: the sign-in screen pointed at the service double, the
// code from its outbox, the vault set up or unlocked. Each step waits for
// what the screen shows, never for a fixed time.

export const PASSPHRASE = "a passphrase for the tests";

export async function latestCode(api, email) {
  const { messages } = await api.control("GET", `outbox?to=${encodeURIComponent(email)}`);
  return messages.at(-1).code;
}

// The sign-in form wherever it shows (the workspace host or "/auth"): the
// service address, the e-mail address, then the mailed code; `beforeSubmit`
// runs just before the code is sent (to slow the answer, say).
export async function signInWithCode(page, api, email, beforeSubmit = async () => undefined) {
  await page.waitForSelector("input[name=email]");
  await page.click("details.signin-service summary");
  await page.fill("input[name=service]", api.url);
  await page.click("text=Use this service");
  await page.fill("input[name=email]", email);
  await page.click("text=Send sign-in code");
  await page.waitForSelector("input[name=code]");
  await page.fill("input[name=code]", (await latestCode(api, email)).toLowerCase());
  await beforeSubmit();
  await page.click("button:has-text('Sign in')");
}

// The first opening of an account: a passphrase twice, the recovery words
// shown once and confirmed. Answers the words.
export async function setUpVault(page, passphrase = PASSPHRASE) {
  await page.waitForSelector("[data-admission=vault-setup] input[name=passphrase]");
  await page.fill("input[name=passphrase]", passphrase);
  await page.fill("input[name=passphrase-again]", passphrase);
  await page.click("button:has-text('Set up the vault')");
  await page.waitForSelector("[data-recovery-words]");
  const words = await page.getAttribute("[data-recovery-words]", "data-recovery-words");
  await page.check("input[name=kept]");
  await page.click("button:has-text('Open my workspace')");
  await page.waitForSelector("#platform", { state: "attached" });
  return words;
}

export async function unlockVault(page, passphrase = PASSPHRASE) {
  await page.waitForSelector("[data-admission=vault-unlock] input[name=passphrase]");
  await page.fill("input[name=passphrase]", passphrase);
  await page.click("[data-admission=vault-unlock] button:has-text('Unlock')");
  await page.waitForSelector("#platform", { state: "attached" });
}

// Loads an address; a workspace address then asks for the vault, which is
// unlocked, so the check that follows sees the page it asked for.
export async function visit(page, url, passphrase = PASSPHRASE) {
  await page.goto(url);
  await unlockIfAsked(page, passphrase);
}

// After a page (re)loaded by itself: unlocks the vault when it asks.
export async function unlockIfAsked(page, passphrase = PASSPHRASE) {
  const shown = await Promise.race([
    page.waitForSelector("[data-admission=vault-unlock]").then(() => "unlock", () => "none"),
    page.waitForSelector("#platform, [data-view]:not([data-view=Admission])", { state: "attached" }).then(() => "page", () => "none"),
  ]);
  if (shown === "unlock") await unlockVault(page, passphrase);
}

// The checks every suite ends with: nothing broke the service's contract,
// no page threw.
export async function finalChecks(check, api, errors) {
  const { violations } = await api.control("GET", "violations");
  check("no request broke the service contract", violations.length === 0, JSON.stringify(violations));
  check("no page errors", errors.length === 0, errors.join("; "));
}
