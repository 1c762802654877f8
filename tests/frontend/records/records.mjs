// The browser runtime's local record store in Debian's Chromium: records
// written in one transaction, a soft deletion and a limited query survive a
// reload of the page; erase removes the generation's database. The store module is built
// alone into a page served from loopback.
import { createServer } from "node:http";
import { join, resolve } from "node:path";
import { createRequire } from "node:module";
import { checks, firstPage, launchChromium, listen } from "../chromium.mjs";

const webDir = resolve(process.argv[2]);
const require = createRequire(join(webDir, "package.json"));
const { build } = await import(require.resolve("vite"));

const bundle = await build({
  configFile: false,
  root: webDir,
  logLevel: "warn",
  build: { write: false, minify: false, lib: { entry: join(import.meta.dirname, "page.ts"), formats: ["es"], fileName: "page" } },
});
const script = bundle[0].output[0].code;
const server = createServer((req, res) => {
  if (req.url === "/page.js") {
    res.writeHead(200, { "content-type": "text/javascript" });
    return res.end(script);
  }
  res.writeHead(200, { "content-type": "text/html" });
  res.end('<!doctype html><title>records</title><script type="module" src="/page.js"></script>');
});
const origin = await listen(server);

const chromium = await launchChromium(webDir);
const browser = chromium.browser;
const result = checks();
const check = result.check;
const ready = (page) => page.waitForFunction(() => globalThis.fgDatabases !== undefined);
try {
  const { page, errors } = await firstPage(browser);
  await page.goto(origin + "/");
  await ready(page);
  const written = await page.evaluate(async () => {
    const owned = await globalThis.fgDatabases.open("acct-e2e", "gen-1");
    await owned.adapter.tx(async (ops) => {
      await ops.put("tasks", { id: "t1", title: "First", rank: 2 });
      await ops.put("tasks", { id: "t2", title: "Second", rank: 1 });
      await ops.put("messages", { id: "m1", body: "hot" });
    });
    await owned.adapter.delete("tasks", "t1");
    await owned.close();
    return owned.databaseName;
  });
  check("database named after the generation", written === "fgv2.8.acct-e2e.5.gen-1", written);

  await page.reload();
  await ready(page);
  const read = await page.evaluate(async () => {
    const owned = await globalThis.fgDatabases.open("acct-e2e", "gen-1");
    const a = owned.adapter;
    const result = {
      live: (await a.query("tasks", { limit: 5 })).map((r) => r.id),
      deleted: (await a.query("tasks", { includeDeleted: true, where: { id: "t1" } })).map((r) => Boolean(r.deletedAt)),
      hot: await a.get("messages", "m1"),
      names: (await indexedDB.databases()).map((d) => d.name),
    };
    await owned.close();
    return result;
  });
  check("records survive a reload", JSON.stringify(read.live) === '["t2"]' && read.hot?.body === "hot", JSON.stringify(read));
  check("the soft deletion survives a reload", JSON.stringify(read.deleted) === "[true]", JSON.stringify(read));
  check("one database in the page's IndexedDB", JSON.stringify(read.names) === '["fgv2.8.acct-e2e.5.gen-1"]', JSON.stringify(read));

  // A page of 300 records in one transaction is kept as packs; a wait on
  // something that is not the database inside a transaction, followed by
  // more writes; then one packed record edited, one deleted and one purged.
  const packed = await page.evaluate(async () => {
    const owned = await globalThis.fgDatabases.open("acct-e2e", "gen-2");
    const a = owned.adapter;
    const id = (n) => `p${String(n).padStart(4, "0")}`;
    await a.tx((ops) => Promise.all(Array.from({ length: 300 }, (_, n) => ops.restore("tasks", { id: id(n), n }))));
    await a.tx(async (ops) => {
      await ops.put("tasks", { id: "before-wait", n: -1 });
      await new Promise((resolve) => setTimeout(resolve, 50));
      await ops.put("tasks", { id: "after-wait", n: -2 });
    });
    await a.put("tasks", { id: id(7), n: 7, title: "edited" });
    await a.delete("tasks", id(8));
    await a.purge("tasks", id(9));
    await owned.close();
    const raw = await new Promise((resolve) => { const q = indexedDB.open(owned.databaseName); q.onsuccess = () => resolve(q.result); });
    const count = (store) => new Promise((resolve) => { const q = raw.transaction(store).objectStore(store).count(); q.onsuccess = () => resolve(q.result); });
    const shape = { packs: await count("~packs"), rows: await count("tasks") };
    raw.close();
    return shape;
  });
  check("a page of records is kept as a few packs", packed.packs > 0 && packed.packs <= 5 && packed.rows === 4, JSON.stringify(packed));
  await page.reload();
  await ready(page);
  const reread = await page.evaluate(async () => {
    const owned = await globalThis.fgDatabases.open("acct-e2e", "gen-2");
    const a = owned.adapter;
    const all = await a.query("tasks", { includeDeleted: true });
    const result = {
      count: all.length,
      live: (await a.query("tasks")).length,
      edited: (await a.get("tasks", "p0007"))?.title,
      deleted: Boolean(all.find((r) => r.id === "p0008")?.deletedAt),
      purged: all.some((r) => r.id === "p0009"),
      waited: (await a.getMany("tasks", ["before-wait", "after-wait"])).length,
      some: (await a.getMany("tasks", Array.from({ length: 50 }, (_, n) => `p${String(n + 100).padStart(4, "0")}`))).length,
    };
    await owned.close();
    await globalThis.fgDatabases.erase("acct-e2e", "gen-2");
    return result;
  });
  check("packed records, edits over them and a transaction across a wait survive a reload",
    JSON.stringify(reread) === JSON.stringify({ count: 301, live: 300, edited: "edited", deleted: true, purged: false, waited: 2, some: 50 }), JSON.stringify(reread));

  await page.evaluate(() => globalThis.fgDatabases.erase("acct-e2e", "gen-1"));
  await page.reload();
  await ready(page);
  const after = await page.evaluate(async () => (await indexedDB.databases()).map((d) => d.name));
  check("erase removes the database", after.length === 0, JSON.stringify(after));
  check("no page errors", errors.length === 0, errors.join("; "));
} finally {
  await chromium.close();
  server.close();
}
process.exit(result.failures ? 1 : 0);
