// The desktop's generation databases in the real window (the automation test
// copy under WebKitWebDriver), against the real SQLCipher commands and a real
// keyring on a private session bus: records written through the page's own
// database layers come back after the program restarts, the file on disk is
// no plain SQLite database, a replaced page gives up its connection, and an
// erase leaves a generation another window still holds.
// Usage: node databases.mjs <WebKitWebDriver> <ferngrove-automation>
import { execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { checker, startDriver } from "./support/driver.mjs";
import { startKeyring } from "./support/keyring.mjs";

const [driverBin, app] = process.argv.slice(2);
const ACCOUNT = "acct1";
const GENERATION = "gen1";
const NAME = `fgv2.${ACCOUNT.length}.${ACCOUNT}.${GENERATION.length}.${GENERATION}`;

const home = mkdtempSync(join(tmpdir(), "fg-databases-"));
const run = join(home, "run");
mkdirSync(run, { mode: 0o700 });
const tally = checker();
const { check, fail } = tally;

// The databases the page uses, on the automation global once loaded.
const READY = `return window.__fgEngines?.databases ? true : null;`;
const OPEN = `const { databases } = window.__fgEngines.databases;
  const db = await databases.open(${JSON.stringify(ACCOUNT)}, ${JSON.stringify(GENERATION)});
  await db.adapter.init();`;

function findFile(dir, name) {
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (e.isDirectory()) { const found = findFile(p, name); if (found) return found; }
    else if (e.name === name) return p;
  }
  return null;
}

let keyring;
let driver;
const sessions = [];
try {
  keyring = await startKeyring(join(home, "keyring"));
  const env = {
    ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"), XDG_RUNTIME_DIR: run, DBUS_SESSION_BUS_ADDRESS: keyring.address,
  };
  driver = await startDriver(driverBin, env);

  // First run: three records in one transaction, one of them in a hot
  // collection, one soft-deleted, a query with a limit.
  let s = await driver.session(app, ["--automation"]);
  sessions.push(s);
  await s.until(READY, "the page's databases");
  const first = await s.run(`${OPEN}
    await db.adapter.tx(async (ops) => {
      await ops.put("tasks", { id: "t1", title: "Write the report", due: 2 });
      await ops.put("tasks", { id: "t2", title: "Call the bank", due: 1 });
      await ops.put("messages", { id: "m1", body: "See you at ten" });
    });
    await db.adapter.delete("tasks", "t2");
    const page = await db.adapter.query("tasks", { limit: 1 });
    await db.close();
    return { name: db.databaseName, page };`);
  check("records are written through the page's database layers", !first.error, JSON.stringify(first));
  const live = first.page ?? [];
  check("a query with a limit sees only live records",
    live.length === 1 && live[0].id === "t1" && live[0].title === "Write the report" && live[0].due === 2, JSON.stringify(first));
  await s.end();
  sessions.pop();

  const file = findFile(join(home, "data"), `${NAME}.db`);
  check("the generation's database file exists", file !== null, NAME);
  let plain = "";
  try { execFileSync("sqlite3", [file, "SELECT count(*) FROM sqlite_master"], { stdio: "pipe" }); plain = "read"; }
  catch (e) { plain = String(e.stderr); }
  check("plain sqlite3 cannot read the file", /not a database/.test(plain), plain);

  // Second run of the program: the same records come back.
  s = await driver.session(app, ["--automation"]);
  sessions.push(s);
  await s.until(READY, "the page's databases after a restart");
  const second = await s.run(`${OPEN}
    const out = {
      t1: await db.adapter.get("tasks", "t1"),
      m1: await db.adapter.get("messages", "m1"),
      deleted: await db.adapter.get("tasks", "t2"),
      all: await db.adapter.query("tasks", { includeDeleted: true }),
      limited: (await db.adapter.query("tasks", { includeDeleted: true, limit: 1, offset: 1 })).map((r) => r.id),
    };
    await db.close();
    return out;`);
  check("the records are read back after a restart", second.t1?.title === "Write the report" && second.m1?.body === "See you at ten"
    && second.deleted === null, JSON.stringify(second));
  check("the soft-deleted record keeps its deletion time", second.all?.length === 2 && typeof second.all?.[1]?.deletedAt === "string",
    JSON.stringify(second.all));
  check("limit and offset page through the records", JSON.stringify(second.limited) === '["t2"]', JSON.stringify(second.limited));

  // A page replaced in the middle of a transaction gives up its connection:
  // another window can write at once (the write lock would otherwise stay
  // for as long as the first window lives).
  const held = await s.run(`${OPEN}
    window.__heldOpen = db.adapter.tx(async (ops) => {
      await ops.put("tasks", { id: "t3", title: "Never committed" });
      await new Promise(() => undefined);
    });
    await new Promise((r) => setTimeout(r, 300));
    return true;`);
  check("a transaction is left open", held === true, JSON.stringify(held));
  await driver.wd("POST", `/session/${s.id}/refresh`, {});
  await s.until(READY, "the replaced page");
  const mainWindow = await driver.wd("GET", `/session/${s.id}/window`);
  const opened = await driver.wd("POST", `/session/${s.id}/window/new`, { type: "window" });
  await driver.wd("POST", `/session/${s.id}/window`, { handle: opened.handle });
  await driver.wd("POST", `/session/${s.id}/url`, { url: "fgapp://localhost/" });
  await s.until(READY, "the second window's databases");
  const second_window = await s.run(`${OPEN}
    const started = Date.now();
    await db.adapter.put("tasks", { id: "t4", title: "From the second window" });
    window.__open = db;
    return { ms: Date.now() - started, t3: await db.adapter.get("tasks", "t3") };`);
  check("after a page was replaced another window writes at once", !second_window.error && second_window.ms < 2000,
    JSON.stringify(second_window));
  check("the replaced page's transaction was rolled back", second_window.t3 === null, JSON.stringify(second_window));

  // The first window may not erase what the second still holds.
  await driver.wd("POST", `/session/${s.id}/window`, { handle: mainWindow });
  const refused = await s.run(`const { databases } = window.__fgEngines.databases;
    await databases.erase(${JSON.stringify(ACCOUNT)}, ${JSON.stringify(GENERATION)});
    return "erased";`);
  check("erase is refused while another window holds the generation",
    refused.error === `scaffold: database '${NAME}' is open in another window`, JSON.stringify(refused));
  await driver.wd("POST", `/session/${s.id}/window`, { handle: opened.handle });
  const kept = await s.run(`const t4 = await window.__open.adapter.get("tasks", "t4"); await window.__open.close(); return t4;`);
  check("the other window's data is untouched", kept?.title === "From the second window", JSON.stringify(kept));
  await driver.wd("POST", `/session/${s.id}/window`, { handle: mainWindow });
  const erased = await s.run(`const { databases } = window.__fgEngines.databases;
    await databases.erase(${JSON.stringify(ACCOUNT)}, ${JSON.stringify(GENERATION)});
    return "erased";`);
  check("erase goes through once no other window holds it", erased === "erased", JSON.stringify(erased));
  check("the database file is gone", findFile(join(home, "data"), `${NAME}.db`) === null);
} catch (e) {
  fail(e.stack ?? e.message);
} finally {
  for (const s of sessions) await s.end();
  await driver?.stop();
  await keyring?.stop();
  rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
}
process.exit(tally.failures ? 1 : 0);
