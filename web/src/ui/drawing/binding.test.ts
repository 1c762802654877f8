import { describe, expect, it } from "vitest";
import { bindGap, outlinePoint, type OutlineShape } from "./binding";
import type { Point } from "./path";

const shape = (kind: OutlineShape["kind"], x: number, y: number, w: number, h: number, corners: OutlineShape["corners"] = "sharp"): OutlineShape => ({ kind, x, y, w, h, corners });

describe("where a bound arrow meets its shape", () => {
  // Box 0,0 100×50 (centre 50,25) unless said otherwise.
  it.each<[string, OutlineShape, Point, number, Point]>([
    ["a rectangle, from the right", shape("rectangle", 0, 0, 100, 50), [200, 25], 0, [100, 25]],
    ["a rectangle, from above", shape("rectangle", 0, 0, 100, 50), [50, -100], 0, [50, 0]],
    ["a rectangle, at 45° (its long side is hit first)", shape("rectangle", 0, 0, 100, 50), [150, 125], 0, [75, 50]],
    ["a rectangle drawn right to left and upward", shape("rectangle", 100, 50, -100, -50), [200, 25], 0, [100, 25]],
    ["a rounded rectangle, on a straight side", shape("rectangle", 0, 0, 100, 60, "rounded"), [150, 130], 0, [80, 60]],
    ["a rounded rectangle, through its corner's arc", shape("rectangle", 0, 0, 100, 60, "rounded"), [100, 60], 0, [94.4348, 56.6609]],
    ["a pill, at its round end", shape("rectangle", 0, 0, 100, 40, "pill"), [250, 20], 0, [100, 20]],
    ["a pill, through its arc", shape("rectangle", 0, 0, 100, 40, "pill"), [100, 40], 0, [91.2828, 36.5131]],
    ["an ellipse, from the right", shape("ellipse", 0, 0, 100, 50), [200, 25], 0, [100, 25]],
    ["an ellipse, at 45°", shape("ellipse", 0, 0, 100, 50), [150, 125], 0, [72.3607, 47.3607]],
    ["a diamond, at its corner", shape("diamond", 0, 0, 100, 50), [200, 25], 0, [100, 25]],
    ["a diamond, at 45°", shape("diamond", 0, 0, 100, 50), [150, 125], 0, [66.6667, 41.6667]],
    ["a text box meets its box, whatever its corners", shape("text", 0, 0, 100, 50, "pill"), [150, 125], 0, [75, 50]],
    ["an image meets its box", shape("image", 0, 0, 100, 50), [50, 200], 0, [50, 50]],
    ["with a gap, further along the ray", shape("rectangle", 0, 0, 100, 50), [200, 25], 6, [106, 25]],
    ["with a gap at 45°", shape("ellipse", 0, 0, 100, 50), [150, 125], Math.SQRT2 * 10, [82.3607, 57.3607]],
    ["from its own centre: the centre", shape("diamond", 0, 0, 100, 50), [50, 25], 6, [50, 25]],
    ["a shape of no size: its centre", shape("ellipse", 10, 10, 0, 0), [90, 90], 0, [10, 10]],
  ])("%s", (_, s, toward, gap, want) => {
    const [x, y] = outlinePoint(s, toward, gap);
    expect(x).toBeCloseTo(want[0], 3);
    expect(y).toBeCloseTo(want[1], 3);
  });

  it("the point found lies on the outline's own equation", () => {
    // Around the clock, for each kind: the ellipse's and diamond's sums are 1.
    for (let a = 0; a < 360; a += 7) {
      const toward: Point = [50 + Math.cos((a * Math.PI) / 180) * 500, 25 + Math.sin((a * Math.PI) / 180) * 500];
      const [ex, ey] = outlinePoint(shape("ellipse", 0, 0, 100, 50), toward);
      expect(((ex - 50) / 50) ** 2 + ((ey - 25) / 25) ** 2).toBeCloseTo(1, 6);
      const [dx, dy] = outlinePoint(shape("diamond", 0, 0, 100, 50), toward);
      expect(Math.abs(dx - 50) / 50 + Math.abs(dy - 25) / 25).toBeCloseTo(1, 6);
      const [rx, ry] = outlinePoint(shape("rectangle", 0, 0, 100, 50), toward);
      expect(Math.max(Math.abs(rx - 50) / 50, Math.abs(ry - 25) / 25)).toBeCloseTo(1, 6);
    }
  });

  it("the gap clears the shape's stroke and the arrowhead's mitred tip", () => {
    expect(bindGap(2, 2)).toBe(6);
    expect(bindGap(0, 4)).toBe(8);
  });
});
