// What the Canvas benchmark runs in Chromium, bundled from the front end's
// own sources: one page of ink, redrawn as the board redraws it.
import { Drawing, inkOutline, outlinePath, type DrawHost } from "../../web/src/ui/drawing/render";
import { formatVectorPath, type Point } from "../../web/src/ui/drawing/path";
import { newCanvas, pageElements, type CanvasElement } from "../../web/src/features/canvas/model";
import { CANVAS_TYPES } from "../../web/src/features/canvas/types";

const STROKES = 5000;
const POINTS = 50;
const ROUNDS = 31;
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function strokes(): CanvasElement[] {
  let seed = 11;
  const rand = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const doc = newCanvas(CANVAS_TYPES[0], () => "bench");
  const out: CanvasElement[] = [];
  for (let i = 0; i < STROKES; i++) {
    const pts: Point[] = [[0, 0]];
    let a = rand() * Math.PI * 2;
    for (let k = 1; k < POINTS; k++) {
      a += (rand() - 0.5) * 0.6;
      const [x, y] = pts[k - 1];
      pts.push([x + Math.cos(a) * 4, y + Math.sin(a) * 4]);
    }
    out.push({ id: `s${i}`, kind: "pen", pageId: doc.pages[0].id, layerId: doc.layers[0].id, x: rand() * 1300, y: rand() * 800, w: 0, h: 0,
      style: { stroke: "#1f2328", strokeWidth: 2, fill: null, dash: "solid", corners: "sharp", sloppiness: 0 }, seed: i + 1, path: formatVectorPath(pts) });
  }
  return out;
}

async function run() {
  const canvas = document.createElement("canvas");
  canvas.width = 1400;
  canvas.height = 900;
  document.body.append(canvas);
  const ctx = canvas.getContext("2d")!;
  const base = newCanvas(CANVAS_TYPES[0], () => "bench");
  const elements = strokes();
  const doc = { ...base, pages: [{ id: elements[0].pageId, name: "Page 1" }], layers: [{ id: elements[0].layerId, name: "Layer 1", hidden: false, locked: false }], elements };
  const host: DrawHost = { image: () => null, embed: () => null };
  const drawing = new Drawing();
  // The anchor's paths: the same outlines, already in place on the page.
  const bare = elements.map((el) => {
    const p = new Path2D();
    const m = new DOMMatrix().translate(el.x, el.y);
    p.addPath(outlinePath(inkOutline(el.path!.split(" ").map((t) => t.split(",").map(Number) as Point), "pen", 2)), m);
    return p;
  });
  // Reading a pixel makes the renderer finish what it queued.
  const settle = () => ctx.getImageData(0, 0, 1, 1);
  const ours = () => {
    ctx.clearRect(0, 0, 1400, 900);
    drawing.draw(ctx, pageElements(doc, doc.pages[0].id), host);
    settle();
  };
  const anchor = () => {
    ctx.clearRect(0, 0, 1400, 900);
    ctx.fillStyle = "#1f2328";
    for (const p of bare) ctx.fill(p);
    settle();
  };
  let t = performance.now();
  ours();
  const first = performance.now() - t;
  for (let i = 0; i < 3; i++) { ours(); anchor(); }
  const a: number[] = [], b: number[] = [], ratios: number[] = [];
  for (let i = 0; i < ROUNDS; i++) {
    // Alternate which side goes first, so neither pays for the other's wake.
    const order = i % 2 ? [ours, anchor] : [anchor, ours];
    const times = new Map<() => void, number>();
    for (const f of order) {
      t = performance.now();
      f();
      times.set(f, performance.now() - t);
    }
    a.push(times.get(ours)!);
    b.push(times.get(anchor)!);
    ratios.push(times.get(ours)! / times.get(anchor)!);
  }
  return { strokes: STROKES, points: POINTS, rounds: ROUNDS, first, ours: median(a), anchor: median(b), ratio: median(ratios) };
}

(window as unknown as { canvasBench: typeof run }).canvasBench = run;
