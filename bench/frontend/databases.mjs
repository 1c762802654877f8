// The page's generation database in the real window against the same
// statements through the native commands in-process: 1,000 puts in one
// transaction and a get by id, each through the page's own layers (record
// adapter, write queue, leased leaf, bridge, command table) on an encrypted
// database keyed from a real keyring on a private session bus; the anchor
// is fg-db-statements-bench, run in the same run on the same machine.
// Prints both figures and the ratio. No target is asserted.
// Usage (under xvfb-run): node databases.mjs <WebKitWebDriver> <ferngrove-automation> <fg-db-statements-bench>
import { execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startDriver } from "../../tests/frontend/support/driver.mjs";
import { startKeyring } from "../../tests/frontend/support/keyring.mjs";

const [driverBin, app, anchorBin] = process.argv.slice(2);
const PUTS = 1000;
const GETS = 200;
const RUNS = 5;

const home = mkdtempSync(join(tmpdir(), "fg-db-bench-"));
mkdirSync(join(home, "run"), { mode: 0o700 });
let keyring;
let driver;
let session;
try {
  keyring = await startKeyring(join(home, "keyring"));
  driver = await startDriver(driverBin, {
    ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"), XDG_RUNTIME_DIR: join(home, "run"), DBUS_SESSION_BUS_ADDRESS: keyring.address,
  });
  session = await driver.session(app, ["--automation"]);
  await session.until(`return window.__fgEngines?.databases ? true : null;`, "the page's databases");
  const page = await session.run(`const [puts, gets, runs] = args;
    const { databases } = window.__fgEngines.databases;
    const db = await databases.open("bench", "g");
    await db.adapter.init();
    let putsMs = Infinity;
    for (let round = 1; round <= runs; round++) {
      const t0 = performance.now();
      await db.adapter.tx(async (ops) => {
        for (let i = 0; i < puts; i++) await ops.put("tasks", { id: "t" + i, title: "Task " + i, round });
      });
      putsMs = Math.min(putsMs, performance.now() - t0);
    }
    let getMs = Infinity;
    for (let round = 0; round < runs; round++) {
      const t0 = performance.now();
      for (let i = 0; i < gets; i++) if (!(await db.adapter.get("tasks", "t" + ((i * 7) % puts)))) throw new Error("missing");
      getMs = Math.min(getMs, (performance.now() - t0) / gets);
    }
    await db.close();
    return { putsMs, getMs };`, [PUTS, GETS, RUNS]);
  if (page.error) throw new Error(page.error);
  const anchor = JSON.parse(execFileSync(anchorBin, [String(PUTS)], { encoding: "utf8" }));
  const line = (what, ours, theirs) =>
    console.log(`${what.padEnd(36)} page ${ours.toFixed(3).padStart(9)} ms   in-process ${theirs.toFixed(3).padStart(9)} ms   ${(ours / theirs).toFixed(1)}x`);
  line(`${PUTS} puts in one transaction`, page.putsMs, anchor.puts_ms);
  line("get by id", page.getMs, anchor.get_ms);
} finally {
  await session?.end();
  await driver?.stop();
  await keyring?.stop();
  rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
}
