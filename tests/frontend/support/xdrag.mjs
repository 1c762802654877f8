// A real pointer on the X display (xdotool), so the toolkit's own handling
// runs as for a person: a drag (press, move in steps, release) and a press
// held while some work runs.
import { execFileSync } from "node:child_process";
import { sleep } from "./driver.mjs";

const xdo = (...args) => execFileSync("xdotool", args.map(String));

export async function pointerDrag(from, to, steps = 20) {
  xdo("mousemove", Math.round(from.x), Math.round(from.y));
  await sleep(200);
  xdo("mousedown", 1);
  await sleep(200);
  for (let i = 1; i <= steps; i++) {
    xdo("mousemove", Math.round(from.x + ((to.x - from.x) * i) / steps), Math.round(from.y + ((to.y - from.y) * i) / steps));
    await sleep(40);
  }
  await sleep(300);
  xdo("mouseup", 1);
  await sleep(800);
}

export async function pointerPress(at, held) {
  xdo("mousemove", Math.round(at.x), Math.round(at.y));
  await sleep(200);
  xdo("mousedown", 1);
  try { await held(); } finally { xdo("mouseup", 1); }
}

// The middle of a page element on the screen: the window's position (the
// windows have no frame under Xvfb without a window manager) plus the
// element's place in the view.
export async function screenCenter(drv, session, selector) {
  const rect = await drv.wd("GET", `/session/${session.id}/window/rect`);
  const r = await session.exec(`const b = document.querySelector(arguments[0])?.getBoundingClientRect();
    return b ? { x: b.x + b.width / 2, y: b.y + b.height / 2 } : null;`, [selector]);
  if (!r) throw new Error(`no element ${selector}`);
  return { x: rect.x + r.x, y: rect.y + r.y };
}
