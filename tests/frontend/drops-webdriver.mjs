// Drops on the main window, whose drop target the manifest turns off, with
// a real pointer on the X display: a drag that starts in the page lands on
// the page's own drop target, while a file dragged in from another program
// reaches neither the page nor the view (nothing loads in its place).
// Usage: node drops-webdriver.mjs <WebKitWebDriver> <ferngrove-automation> <fg-drag-source>
import { spawn } from "node:child_process";
import { appHome, checker, sleep, startDriver } from "./support/driver.mjs";
import { pointerDrag, pointerDragFrom, screenCenter } from "./support/xdrag.mjs";

const [driverBin, app, dragSource] = process.argv.slice(2);
const place = await appHome("fg-drops-wd-");
const { env } = place;
const result = checker();
const { check, fail } = result;
const drv = await startDriver(driverBin, env);
let session, source;
try {
  session = await drv.session(app, ["--automation"]);
  await drv.wd("POST", `/session/${session.id}/url`, { url: "fgapp://localhost/" });
  await session.until(`return document.readyState === "complete" ? true : null;`, "the first page");
  await sleep(1000);
  // A drag source and a drop target of the page's own, above whatever the
  // first page shows; the target takes every kind of data.
  await session.exec(`document.body.insertAdjacentHTML("beforeend",
      '<div id="probe-src" draggable="true" style="position:fixed;left:80px;top:120px;width:140px;height:50px;background:#b33;z-index:2147483647">drag</div>' +
      '<div id="probe-dst" style="position:fixed;left:420px;top:320px;width:260px;height:140px;background:#3b3;z-index:2147483647">drop</div>');
    window.__probe = [];
    document.getElementById("probe-src").addEventListener("dragstart", (e) => e.dataTransfer.setData("application/x-ferngrove-file", "f1"));
    const dst = document.getElementById("probe-dst");
    dst.addEventListener("dragover", (e) => e.preventDefault());
    dst.addEventListener("drop", (e) => { e.preventDefault(); window.__probe.push([...e.dataTransfer.types].join(",") + "=" +
      (e.dataTransfer.getData("application/x-ferngrove-file") || e.dataTransfer.getData("text/uri-list") || e.dataTransfer.getData("text/plain"))); });
    return true;`);
  const seen = await pointerDrag(drv, session, "#probe-src", "#probe-dst");
  const inPage = await session.exec("return window.__probe;");
  check("a drag that starts in the page is dropped on the page's target", inPage.length === 1 && inPage[0].endsWith("=f1"),
    JSON.stringify({ inPage, seen }));

  // Another program's window beside the application's, offering a file;
  // it says when it is shown and when its drag begins and ends.
  source = spawn(dragSource, ["1300", "100"], { env, stdio: ["ignore", "pipe", "inherit"] });
  let said = "";
  source.stdout.setEncoding("utf8").on("data", (d) => { said += d; });
  const hear = async (word) => {
    for (const end = Date.now() + 30_000; !said.split("\n").includes(word); await sleep(50)) {
      if (Date.now() > end) throw new Error(`the other program did not say "${word}" (it said ${JSON.stringify(said)})`);
    }
  };
  await hear("ready");
  await session.exec("window.__probe = []; return true;");
  await pointerDragFrom({ x: 1400, y: 150 }, await screenCenter(drv, session, "#probe-dst"),
    { begun: () => hear("begin"), ended: () => hear("end") });
  // Time for a drop the view let through to reach the page.
  await sleep(1000);
  const after = await session.exec(`return { probe: window.__probe ?? null, url: location.href,
    kept: !!document.getElementById("probe-dst") };`);
  check("a file dragged in from another program does not reach the page", Array.isArray(after.probe) && after.probe.length === 0, JSON.stringify(after));
  check("and nothing loads in place of the application", after.kept && after.url.startsWith("fgapp://localhost/"), JSON.stringify(after));
} catch (e) {
  fail(`run: ${e.stack ?? e}`);
} finally {
  source?.kill();
  await session?.end();
  await drv.stop();
  await place.close();
}
process.exit(result.failures ? 1 : 0);
