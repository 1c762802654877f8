// A navigation while lazily imported chunks are still being loaded leaves
// the window answering. Each round imports a few of the page's lazy chunks
// (fresh module instances, by query) and replaces the page 0–27 ms later,
// so the navigation lands while they are fetched, parsed or evaluated.
// WebKitGTK's module loader spun for good on a module that awaited at top
// level when its document went away mid-evaluation, and the new page froze
// with it (the build now refuses such modules; this is the window's side).
// Usage: node navigate-during-import-webdriver.mjs <WebKitWebDriver> <ferngrove-automation> <dist>
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { sleep, startSession } from "./wd.mjs";
import { appHome, checker } from "./support/driver.mjs";

const [driverBin, app, dist] = process.argv.slice(2);
const ROUNDS = 30;

// The largest chunks the entry does not load itself: the areas' screens,
// each with the modules it imports (workers' scripts left out: the page
// never imports them).
const assets = join(dist, "assets");
const start = readFileSync(join(dist, "index.html"), "utf8");
const lazy = readdirSync(assets).filter((f) => f.endsWith(".js") && !/worker/i.test(f) && !start.includes(f))
  .map((f) => [f, statSync(join(assets, f)).size]).sort((a, b) => b[1] - a[1]).slice(0, 8).map(([f]) => f);
if (lazy.length < 4) throw new Error(`only ${lazy.length} lazy chunks in ${assets}`);

const place = await appHome("fg-navigate-import-");
let s;
const stuck = [];
try {
  s = await startSession(driverBin, app, place.env);
  for (let i = 0; i < ROUNDS && stuck.length === 0; i++) {
    const chunks = [0, 1, 2].map((k) => lazy[(i + k) % lazy.length]);
    const delay = (i % 10) * 3;
    await s.exec(`for (const c of arguments[0]) import("/assets/" + c + "?round=" + arguments[1]).catch(() => {});
      setTimeout(() => location.replace("/?round=" + arguments[1]), arguments[2]); return true;`, [chunks, i, delay]);
    // A frozen page never answers the driver's script either, so the wait
    // has a deadline of its own.
    let timer;
    const deadline = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error("the page did not answer the driver for 45 s")), 45_000); });
    try {
      await Promise.race([
        s.until(`return location.search === "?round=${i}" && document.readyState === "complete" ? true : null;`, `round ${i}'s page`, 40_000),
        deadline,
      ]);
    } catch (e) {
      stuck.push(`round ${i} (${chunks.join(", ")}, navigation after ${delay} ms): ${String(e.message).slice(0, 200)}`);
    } finally {
      clearTimeout(timer);
    }
    await sleep(200);
  }
} catch (e) {
  stuck.push(`the session: ${String(e.message ?? e).slice(0, 300)}`);
} finally {
  const c = checker();
  c.check(`${ROUNDS} navigations during lazy imports each reach their page`, stuck.length === 0, stuck.join("; "));
  // A window whose page is stuck does not answer the session's close either.
  if (stuck.length === 0) await s?.close().catch(() => {});
  await place.close().catch(() => {});
  process.exit(c.failures ? 1 : 0);
}
