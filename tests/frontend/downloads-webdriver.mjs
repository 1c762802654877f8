// Downloads in the real window: the automation copy under WebKitWebDriver
// (xvfb-run). A page's `<a download>` of its own blob lands as a file in the
// user's download folder (the XDG one named in user-dirs.dirs), under a free
// name when one is taken and never outside the folder; the page hears where
// it went, or that it failed when the folder cannot be written.
// Usage: node downloads-webdriver.mjs <WebKitWebDriver> <ferngrove-automation>
import { existsSync, mkdirSync, readFileSync, readdirSync, renameSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { appHome, checker, startDriver } from "./support/driver.mjs";

const [driverBin, app] = process.argv.slice(2);
const place = await appHome("fg-downloads-wd-");
const { home } = place;
mkdirSync(join(home, "config"), { recursive: true });
writeFileSync(join(home, "config", "user-dirs.dirs"), 'XDG_DESKTOP_DIR="$HOME/Desktop"\nXDG_DOWNLOAD_DIR="$HOME/Exports"\n');
const folder = join(home, "Exports");
const env = { ...place.env };
delete env.XDG_DOWNLOAD_DIR;
const c = checker();

const drv = await startDriver(driverBin, env);
let driven;
try {
  driven = await drv.session(app, ["--automation"]);
  await driven.until(`return document.readyState === "complete" ? true : null;`, "the first page");
  // The page's own export path: a blob link clicked, the shell's notice
  // awaited under the blob's address.
  const download = (name, text) => driven.run(`
    const fg = window.__FERNGROVE__;
    const blob = new Blob([arguments[1]], { type: "text/markdown" });
    const url = URL.createObjectURL(blob);
    let settle;
    const heard = new Promise((r) => { settle = r; });
    const off = await fg.event.listen("fg://download", (e) => { if (e.payload.url === url) settle(e.payload); });
    const a = document.createElement("a");
    a.href = url; a.download = arguments[0]; document.body.append(a); a.click(); a.remove();
    const notice = await Promise.race([heard, new Promise((r) => setTimeout(() => r({ state: "no answer" }), 30000))]);
    off();
    URL.revokeObjectURL(url);
    return { ...notice, url: notice.url === url };`, [name, text]);

  const first = await download("notes.md", "# Notes\nexported ✓\n");
  c.check("the page hears the download finished, with its path", first.state === "finished" && first.url === true && first.path === join(folder, "notes.md"), JSON.stringify(first));
  c.check("the export lands as a file in the XDG download folder", existsSync(join(folder, "notes.md")) && readFileSync(join(folder, "notes.md"), "utf8") === "# Notes\nexported ✓\n",
    JSON.stringify(existsSync(folder) ? readdirSync(folder) : null));
  const second = await download("notes.md", "again");
  c.check("a taken name gets the next free one", second.state === "finished" && second.fileName === "notes (2).md" && readFileSync(join(folder, "notes (2).md"), "utf8") === "again",
    JSON.stringify(second));
  const escaping = await download("../../outside.md", "x");
  c.check("a name with folders stays in the download folder", escaping.state === "finished" && escaping.path === join(folder, "outside.md") && !existsSync(join(home, "outside.md")),
    JSON.stringify(escaping));

  // A download folder that cannot be made (a file holds its name), even
  // for root.
  renameSync(folder, `${folder}.kept`);
  writeFileSync(folder, "not a folder");
  const refused = await download("refused.md", "x");
  c.check("a folder that cannot be written is reported as a failure", refused.state === "failed" && /cannot create/.test(refused.error ?? ""),
    JSON.stringify(refused));
} catch (e) {
  c.fail(`suite ran to the end: ${e.stack ?? e}`);
} finally {
  await driven?.end();
  await drv.stop();
  await place.close();
}
process.exit(c.failures ? 1 : 0);
