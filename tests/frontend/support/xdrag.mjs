// A real pointer on the X display (xdotool), so the toolkit's own handling
// runs as for a person: a drag (press, move in steps, release) and a press
// held while some work runs.
//
// A drag in the window is asynchronous from end to end: the web process
// starts it (dragstart) once it has read enough motion, the view's GTK drag
// begins when the window's process hears of that, and a drop target is
// taken only once the page has answered a dragover over it. A window
// process that gets no time from the press to the release (a starved one
// on a loaded machine) begins its drag after the button is up: nothing is
// dropped, and the drag hangs on the pointer until the next click. So a
// drag moves on when the page shows each step, as a person moves on when
// the item lifts and the target lights up, not after fixed pauses that a
// busy machine outruns.
import { execFileSync } from "node:child_process";
import { sleep } from "./driver.mjs";

const xdo = (...args) => execFileSync("xdotool", args.map(String));
const move = (p) => xdo("mousemove", Math.round(p.x), Math.round(p.y));

// What the page saw of the drag, read from listeners on the window: the
// capture phase for the drag's start, drop and end; the bubbling phase for
// a dragover, after the page's own handlers, so that `accepted` means the
// target's handler took it (it called preventDefault, as a drop target must).
const WATCH = `
  const target = arguments[0];
  if (!window.__fgDragWatch) {
    const w = window.__fgDragWatch = { target: null, seen: null };
    const on = (type, capture, fn) => window.addEventListener(type, (e) => { if (w.seen) fn(e, w.seen); }, capture);
    on("dragstart", true, (e, s) => { s.started = true; });
    on("dragover", false, (e, s) => {
      s.live = true;
      const t = w.target && document.querySelector(w.target);
      if (t && e.target instanceof Node && t.contains(e.target) && e.defaultPrevented) s.accepted = true;
    });
    on("drop", true, (e, s) => { s.dropped = true; });
    on("dragend", true, (e, s) => { s.ended = true; s.effect = e.dataTransfer ? e.dataTransfer.dropEffect : null; });
  }
  window.__fgDragWatch.target = target;
  window.__fgDragWatch.seen = { started: false, live: false, accepted: false, dropped: false, ended: false, effect: null };
  return true;`;

// Waits for the page to show one of `keys`, the pointer moving a pixel to
// and fro meanwhile (a hand is never quite still, and each motion is what
// makes the toolkit tell the page where the pointer is).
async function until(session, keys, what, at, ms = 30_000) {
  const end = Date.now() + ms;
  for (let k = 0; ; k++) {
    const seen = await session.exec("return window.__fgDragWatch.seen;");
    if ([keys].flat().some((key) => seen[key])) return seen;
    if (Date.now() > end) throw new Error(`the drag ${what} within ${ms / 1000} s: ${JSON.stringify(seen)}`);
    if (at) move({ x: at.x + (k % 2), y: at.y });
    await sleep(50);
  }
}

// The straight way from `a` to `b` in `steps` steps, and the first fifth of
// it, which lifts the item.
function path(a, b, steps) {
  const at = (i) => ({ x: a.x + ((b.x - a.x) * i) / steps, y: a.y + ((b.y - a.y) * i) / steps });
  const walk = async (first, last) => { for (let i = first; i <= last; i++) { move(at(i)); await sleep(40); } };
  return { at, walk, lift: Math.max(1, Math.round(steps / 5)) };
}

// Drags the middle of `from` onto the middle of `to` (selectors of the
// page) and answers what the page saw. It throws when the drag did not
// start, was not taken by `to`, or did not end; what the drop then did is
// for the caller to check.
export async function pointerDrag(drv, session, from, to, steps = 20) {
  const a = await screenCenter(drv, session, from);
  const b = await screenCenter(drv, session, to);
  await session.exec(WATCH, [to]);
  const way = path(a, b, steps);
  move(a);
  await sleep(100);
  try {
    xdo("mousedown", 1);
    // The rest of the way only once the drag is the toolkit's (the page's
    // first dragover).
    await way.walk(1, way.lift);
    await until(session, "started", "did not start", way.at(way.lift));
    await until(session, "live", "was not taken up by the toolkit", way.at(way.lift));
    await way.walk(way.lift + 1, steps);
    await until(session, "accepted", `was not taken by ${to}`, b);
  } finally {
    xdo("mouseup", 1);
  }
  // A drop that takes the dragged element out of the page (a File moved
  // into a folder leaves the list) ends the drag on a detached element,
  // whose dragend reaches no listener of the window: the drop says as much.
  return until(session, ["dropped", "ended"], "did not end", null);
}

// A drag from another program's window at `from` to a point of the screen:
// `begun()` and `ended()` wait for that program to say its drag began and
// ended, so the drag is known to have passed over `to` and been released.
export async function pointerDragFrom(from, to, { begun, ended }, steps = 20) {
  const way = path(from, to, steps);
  move(from);
  await sleep(100);
  try {
    xdo("mousedown", 1);
    await way.walk(1, way.lift);
    await begun();
    await way.walk(way.lift + 1, steps);
    // A few motions over the target, so that it is asked about the drag.
    for (let k = 0; k < 10; k++) { move({ x: to.x + (k % 2), y: to.y }); await sleep(50); }
  } finally {
    xdo("mouseup", 1);
  }
  await ended();
}

export async function pointerPress(at, held) {
  move(at);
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
