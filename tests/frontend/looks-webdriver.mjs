// How the window looks, read from the X server's own pixels under a window
// manager (openbox) on a 1280x800 screen: the window and its title bar fit
// the screen; in the light and the dark theme a select's text, a row's
// quieter action and the edges of a check box and of radio buttons stand
// out from what is behind them at 4.5:1 or more, an unchecked radio button
// is empty and a checked one is not; a task lane's adder shows all its words.
// Usage: node looks-webdriver.mjs <WebKitWebDriver> <ferngrove-automation>
import { execFileSync, spawn } from "node:child_process";
import { sleep, startSession } from "./wd.mjs";
import { appHome, checker } from "./support/driver.mjs";
import { pageCall, poll } from "./tasks-scenario.mjs";

const [driverBin, app] = process.argv.slice(2);
const place = await appHome("fg-looks-wd-");
const result = checker();
const { check } = result;
const wm = spawn("openbox", ["--sm-disable"], { env: place.env, stdio: "ignore" });
await sleep(700);
const x = (cmd, ...args) => execFileSync(cmd, args, { env: place.env, maxBuffer: 64 << 20 });

// WCAG's relative luminance and contrast ratio.
const luminance = ([r, g, b]) => {
  const lin = (c) => { c /= 255; return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
};
const contrast = (a, b) => { const [p, q] = [luminance(a), luminance(b)]; return (Math.max(p, q) + 0.05) / (Math.min(p, q) + 0.05); };

// The whole screen as the X server shows it.
function screen() {
  const geometry = x("xdotool", "getdisplaygeometry").toString().trim().split(/\s+/).map(Number);
  const bytes = x("import", "-window", "root", "-depth", "8", "rgb:-");
  const [w] = geometry;
  return { at: (px, py) => { const i = (py * w + px) * 3; return [bytes[i], bytes[i + 1], bytes[i + 2]]; } };
}

function pixels(shot, r, grow = 0) {
  const out = [];
  for (let py = Math.round(r.y - grow); py < Math.round(r.y + r.h + grow); py++)
    for (let px = Math.round(r.x - grow); px < Math.round(r.x + r.w + grow); px++) out.push(shot.at(px, py));
  return out;
}
function mostFrequent(list) {
  const n = new Map();
  for (const p of list) { const k = p.join(","); n.set(k, (n.get(k) ?? 0) + 1); }
  return [...n.entries()].sort((a, b) => b[1] - a[1])[0][0].split(",").map(Number);
}
const strongest = (list, against) => Math.max(...list.map((p) => contrast(p, against)));
// Text inside a control: its commonest colour is the control's ground.
function textContrast(shot, r) {
  const inner = pixels(shot, { x: r.x + 3, y: r.y + 3, w: r.w - 6, h: r.h - 6 });
  return strongest(inner, mostFrequent(inner));
}
// A small control's edge against the surface around it.
function edgeContrast(shot, r) {
  const inside = new Set(pixels(shot, r).map((p) => p.join(",")));
  const around = pixels(shot, r, 4).filter((p) => !inside.has(p.join(",")));
  return strongest(pixels(shot, r), mostFrequent(around.length ? around : pixels(shot, r, 4)));
}
const middle = (shot, r) => shot.at(Math.round(r.x + r.w / 2), Math.round(r.y + r.h / 2));

let s;
try {
  s = await startSession(driverBin, app, place.env);
  await s.useLocalGeneration();
  const runIn = (fn, arg) => s.run(pageCall(fn, arg));
  const waitFor = (fn, arg, what) => poll(runIn, fn, arg, 90_000).catch((e) => { throw new Error(`${what}: ${e.message}`); });
  await s.go("fgapp://localhost/desk");
  await waitFor(() => !!window.__fgTest()?.services?.files, null, "the local generation");
  await runIn(() => window.__fgTest().services.files.create({ title: "Quarterly plan", content: "# Quarterly plan" }).then(() => true));
  x("xdotool", "mousemove", "0", "0");

  // The client area of the active window on the screen (xwininfo's absolute
  // place: xdotool's geometry adds the frame to it), and its frame.
  const client = () => {
    const id = x("xdotool", "getactivewindow").toString().trim();
    const info = x("xwininfo", "-id", id).toString();
    const field = (name) => Number(info.match(new RegExp(`${name}:\\s+(-?\\d+)`))[1]);
    return { WINDOW: id, X: field("Absolute upper-left X"), Y: field("Absolute upper-left Y"), WIDTH: field("Width"), HEIGHT: field("Height") };
  };
  const c = client();
  const extents = x("xprop", "-id", String(c.WINDOW), "_NET_FRAME_EXTENTS").toString().match(/(\d+), (\d+), (\d+), (\d+)/);
  const [, , , top, bottom] = (extents ?? [0, 0, 0, 0, 0]).map(Number);
  const [sw, sh] = x("xdotool", "getdisplaygeometry").toString().trim().split(/\s+/).map(Number);
  check("the window with its title bar fits the screen", c.Y - top >= 0 && c.Y + c.HEIGHT + bottom <= sh && c.X + c.WIDTH <= sw,
    JSON.stringify({ ...c, top, bottom, sw, sh }));
  check("the window keeps its minimum size", c.WIDTH >= 800 && c.HEIGHT >= 600, JSON.stringify(c));

  // Page rectangles on the screen: the client area's origin plus the view's.
  const rects = (selectors) => runIn((sel) => Object.fromEntries(Object.entries(sel).map(([k, css]) => {
    const el = document.querySelector(css);
    if (!el) return [k, null];
    el.scrollIntoView({ block: "nearest" });
    const b = el.getBoundingClientRect();
    return [k, { x: b.x, y: b.y, w: b.width, h: b.height }];
  })), selectors).then((r) => {
    const { X, Y } = client();
    return Object.fromEntries(Object.entries(r).map(([k, b]) => [k, b && { ...b, x: b.x + X, y: b.y + Y }]));
  });

  for (const mode of ["light", "dark"]) {
    await runIn((m) => { localStorage.setItem("ferngrove_theme_prefs", JSON.stringify({ mode: m })); return true; }, mode);
    await s.go("fgapp://localhost/desk");
    await waitFor((m) => document.documentElement.classList.contains("dark") === (m === "dark")
      && !!document.querySelector(".desk-file [data-action=rename]") && !!document.querySelector(".desk-check input"), mode, `the ${mode} Desk`);
    await sleep(600);
    const desk = await rects({ select: ".desk-sort", action: ".desk-file [data-action=rename]", box: ".desk-check input[type=checkbox]" });
    let shot = screen();
    for (const [name, r] of Object.entries({ "the sort select's text": textContrast(shot, desk.select), "a row's quieter action": textContrast(shot, desk.action) }))
      check(`${mode}: ${name} is at least 4.5:1`, r >= 4.5, r.toFixed(2));
    const box = edgeContrast(shot, desk.box);
    check(`${mode}: an unchecked check box's edge is at least 4.5:1`, box >= 4.5, box.toFixed(2));

    await s.go("fgapp://localhost/export");
    await waitFor(() => document.querySelectorAll("input[name=note-format]").length > 1, null, `the ${mode} Export screen`);
    await sleep(600);
    const radios = await rects({ on: "input[name=note-format]:checked", off: "input[name=note-format]:not(:checked)" });
    shot = screen();
    for (const k of ["on", "off"]) {
      const r = edgeContrast(shot, radios[k]);
      check(`${mode}: a ${k === "on" ? "checked" : "unchecked"} radio button's edge is at least 4.5:1`, r >= 4.5, r.toFixed(2));
    }
    const around = mostFrequent(pixels(shot, radios.off, 4));
    const [offMiddle, onMiddle] = [middle(shot, radios.off), middle(shot, radios.on)];
    check(`${mode}: an unchecked radio button is empty and a checked one is filled`,
      contrast(offMiddle, around) < 1.5 && contrast(onMiddle, offMiddle) >= 3, JSON.stringify({ around, offMiddle, onMiddle }));
  }

  // Every lane's adder shows its whole label at the window's opening size.
  await s.go("fgapp://localhost/tasks");
  await waitFor(() => document.querySelectorAll(".task-quick-row input").length > 0, null, "the Tasks screen");
  const cut = await runIn(() => [...document.querySelectorAll(".task-quick-row input")].filter((i) => i.offsetParent).flatMap((i) => {
    const st = getComputedStyle(i);
    const ctx = document.createElement("canvas").getContext("2d");
    ctx.font = `${st.fontWeight} ${st.fontSize} ${st.fontFamily}`;
    const room = i.clientWidth - parseFloat(st.paddingLeft) - parseFloat(st.paddingRight);
    return ctx.measureText(i.placeholder).width > room ? [`${i.placeholder} (${Math.round(room)} px)`] : [];
  }));
  check("no task adder's label is cut", cut.length === 0, cut.join("; "));
} catch (e) {
  const shown = await s?.exec("return location.href + '\\n' + document.body.innerText.slice(0, 1500);").catch(() => "");
  result.fail(`run: ${e.stack ?? e}\n--- page:\n${shown}`);
} finally {
  await s?.close();
  wm.kill();
  await place.close();
}
process.exit(result.failures ? 1 : 0);
