// Getting the real window into the workspace the way a person does, for the
// WebKitWebDriver suites: the hands of a driven session (fill a field, press
// a button by its text, wait for an element) and a first sign-in through the
// form, the code from the service double's outbox and the vault set up.
// Each step waits for what the window shows, never for a fixed time.
import { PASSPHRASE, latestCode } from "./admit.mjs";

const js = JSON.stringify;

export function windowSteps(driven) {
  return {
    fill: (sel, value) => driven.until(`const e = document.querySelector(${js(sel)});
      if (!e) return null; e.focus(); e.value = ${js(value)}; e.dispatchEvent(new Event("input", { bubbles: true })); return true;`, sel),
    press: (text) => driven.until(`const b = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === ${js(text)} && !b.disabled);
      if (!b) return null; b.click(); return true;`, `the button ${text}`),
    shows: (sel, ms) => driven.until(`return document.querySelector(${js(sel)}) ? true : null;`, sel, ms),
  };
}

// The first opening of an account in the window: the service address, the
// e-mail address and its mailed code, a passphrase twice and the recovery
// words confirmed. Ends as "Open my workspace" is pressed; what the window
// shows next is each suite's to wait for.
export async function signUpInWindow(driven, api, email, passphrase = PASSPHRASE) {
  const { fill, press, shows } = windowSteps(driven);
  await fill("input[name=service]", api.url);
  await press("Use this service");
  await fill("input[name=email]", email);
  await press("Send sign-in code");
  await shows("input[name=code]");
  await fill("input[name=code]", await latestCode(api, email));
  await press("Sign in");
  await fill("[data-admission=vault-setup] input[name=passphrase]", passphrase);
  await fill("input[name=passphrase-again]", passphrase);
  await press("Set up the vault");
  await shows("[data-recovery-words]");
  await driven.exec(`document.querySelector("input[name=kept]").click(); return true;`);
  await press("Open my workspace");
}

// A window of its own home signed up to a double of its own, for the suites
// that work signed in: the double, the driver, the session and the
// workspace open. `close` ends them all.
// `env` adds to the window's environment, `doubleOptions` goes to the
// double's start (its log captured, say).
export async function windowOnDouble(driverBin, app, { prefix, email, passphrase = PASSPHRASE, doubleArgs = ["--strict", "--control"], doubleOptions, env }) {
  const { appHome, startDriver } = await import("./support/driver.mjs");
  const { startDouble } = await import(new URL("../service-double/spawn.mjs", import.meta.url));
  const place = await appHome(prefix, env);
  const api = await startDouble(doubleArgs, doubleOptions);
  const drv = await startDriver(driverBin, place.env);
  let driven;
  const close = async () => {
    await driven?.end();
    await drv.stop();
    await api.stop();
    await place.close();
  };
  try {
    driven = await drv.session(app, ["--automation"]);
    await signUpInWindow(driven, api, email, passphrase);
    await driven.until(`return window.__fgEngines?.workspace?.services ? true : null;`, "the workspace", 120_000);
  } catch (e) {
    await close();
    throw e;
  }
  return { api, drv, driven, close };
}

// Goes to `url` and waits for `ready`, unlocking the vault when the window
// asks for it first.
export async function openInWindow(driven, url, ready, passphrase = PASSPHRASE) {
  const js = JSON.stringify;
  const { fill, press, shows } = windowSteps(driven);
  await driven.go(url);
  const shown = await driven.until(`return document.querySelector(${js(ready)}) ? "ready"
    : document.querySelector("[data-admission=vault-unlock] input[name=passphrase]") ? "unlock" : null;`, `${url} or the vault`, 90_000);
  if (shown === "unlock") {
    await fill("[data-admission=vault-unlock] input[name=passphrase]", passphrase);
    await press("Unlock");
    await shows(ready, 90_000);
  }
}
