// A user's hands on a window session of support/driver.mjs: go to an
// address, find an element, click it, type into it.
import { sleep, startDriver } from "./support/driver.mjs";

export { sleep };
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

export async function startSession(driverBin, app, env, args = []) {
  const driver = await startDriver(driverBin, env);
  const base = await driver.session(app, ["--automation", ...args]);
  const { wd } = driver;
  const s = `/session/${base.id}`;
  // A page script may wait on the encrypted databases, the engines or a peer;
  // on a busy machine that passes the driver's default of 30 s. A page that
  // never finishes loading fails its navigation with the address instead of
  // holding the suite silently for the driver's default of 300 s, which is
  // all the time the suite has.
  await wd("POST", `${s}/timeouts`, { script: 120_000, pageLoad: 120_000 });
  const session = {
    ...base,
    wd,
    // The async script's value; a throw in the page throws here.
    run: (body, a = []) => base.run(body, a).then((r) => {
      if (r && typeof r === "object" && !Array.isArray(r) && "error" in r && Object.keys(r).length <= 2) throw new Error(r.error);
      return r;
    }),
    go: (url) => wd("POST", `${s}/url`, { url }),
    async find(css) {
      await base.until(`return document.querySelector(${JSON.stringify(css)}) ? true : null;`, css);
      return (await wd("POST", `${s}/element`, { using: "css selector", value: css }))[ELEMENT];
    },
    async type(css, text, { clear = false } = {}) {
      const id = await session.find(css);
      if (clear) await wd("POST", `${s}/element/${id}/clear`, {});
      await wd("POST", `${s}/element/${id}/value`, { text });
    },
    // Signed out, the app shows sign-in: a driven page may ask for the local
    // test generation instead, which opens on the next page load.
    async useLocalGeneration(kind = "1") {
      await session.go("fgapp://localhost/");
      await base.until(`return document.readyState === "complete" ? true : null;`, "the first page");
      await base.exec(`localStorage.setItem("fg:automation:local-generation", arguments[0]); return true;`, [kind]);
    },
    // The local test generation opened at `path` (an address inside the
    // app): its services are there once its databases and engines are.
    async openLocalGeneration(path = "/") {
      await session.useLocalGeneration();
      await session.go(`fgapp://localhost${path}`);
      await base.until(`return window.__fgEngines && window.__fgEngines.localGeneration ? true : null;`, "the local generation", 90_000);
    },
    // A File made through the local generation's services: answers its id.
    createFile: (fields) => session.run(`return (await window.__fgEngines.localGeneration.services.files.create(arguments[0])).id;`, [fields]),
    // An element a list drew again between finding and clicking it is
    // found once more: what a person clicks is what is there then.
    async click(css) {
      for (let tries = 2; ; tries--) {
        const id = await session.find(css);
        try {
          return await wd("POST", `${s}/element/${id}/click`, {});
        } catch (e) {
          if (tries <= 1 || !/stale element reference/.test(String(e?.message ?? e))) throw e;
        }
      }
    },
    async close() {
      await base.end();
      await driver.stop();
    },
  };
  return session;
}
