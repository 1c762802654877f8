// Where an arrow bound to a shape meets it: on the shape's outline, on the
// line from the shape's centre toward the point the arrow comes from, and a
// little outside it, so the arrowhead (whose mitred tip reaches past its
// point) stays clear of the shape's stroke and of a fill drawn over it.
// The render engine's canvas diagrams place their arrows by the same rule.
import type { Corners, ElementKind } from "./elements";
import type { Point } from "./path";

export interface OutlineShape {
  kind: ElementKind;
  x: number;
  y: number;
  w: number;
  h: number;
  corners: Corners;
}

// The radius the renderer rounds a rectangle's corners with.
export function cornerRadius(corners: Corners, w: number, h: number): number {
  const short = Math.min(Math.abs(w), Math.abs(h));
  return corners === "pill" ? short / 2 : corners === "rounded" ? Math.min(16, short / 4) : 0;
}

// How far outside the outline a bound arrow stops.
export const bindGap = (shapeStroke: number, arrowStroke: number) => shapeStroke / 2 + arrowStroke * 1.5 + 2;

export const shapeCentre = (s: OutlineShape): Point => [s.x + s.w / 2, s.y + s.h / 2];

// The point where the ray from the shape's centre toward `toward` leaves the
// outline, `gap` further along the ray. Text, images and embeds meet it at
// their box. A point at the centre itself gives no direction: the centre.
export function outlinePoint(s: OutlineShape, toward: Point, gap = 0): Point {
  const hw = Math.abs(s.w) / 2, hh = Math.abs(s.h) / 2;
  const [cx, cy] = shapeCentre(s);
  const dx = toward[0] - cx, dy = toward[1] - cy;
  const len = Math.hypot(dx, dy);
  if (len < 1e-9) return [cx, cy];
  const ax = Math.abs(dx), ay = Math.abs(dy);
  let t: number;
  if (s.kind === "ellipse") t = hw && hh ? 1 / Math.hypot(dx / hw, dy / hh) : 0;
  else if (s.kind === "diamond") t = hw && hh ? 1 / (ax / hw + ay / hh) : 0;
  else {
    t = Math.min(ax ? hw / ax : Infinity, ay ? hh / ay : Infinity);
    const r = s.kind === "rectangle" ? Math.min(cornerRadius(s.corners, s.w, s.h), hw, hh) : 0;
    // Inside a rounded corner's square the ray meets the corner's arc.
    if (r > 0 && ax * t > hw - r && ay * t > hh - r) {
      const kx = hw - r, ky = hh - r;
      // |t·(ax, ay) − (kx, ky)| = r, the far root.
      const a = ax * ax + ay * ay, b = -2 * (ax * kx + ay * ky), c = kx * kx + ky * ky - r * r;
      t = (-b + Math.sqrt(Math.max(0, b * b - 4 * a * c))) / (2 * a);
    }
  }
  const k = t + gap / len;
  return [cx + dx * k, cy + dy * k];
}
