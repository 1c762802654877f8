// Paper under a drawing: ruled lines, squares, dots, an isometric grid or
// the Cornell layout, in world coordinates over the visible area only.
export type Paper = "none" | "lined" | "grid" | "dot-grid" | "isometric" | "cornell";

export interface PaperSpec {
  paper: Paper;
  background: string;
  grid: number;
  // 0 × 0 is a board without edges.
  width: number;
  height: number;
}

export interface View {
  x: number;
  y: number;
  w: number;
  h: number;
  zoom: number;
}

// Lines a little darker or lighter than the background, whichever shows.
export function paperLineColour(background: string): string {
  const m = /^#([0-9a-f]{6})$/i.exec(background);
  const v = m ? parseInt(m[1], 16) : 0xffffff;
  const lum = (0.299 * ((v >> 16) & 255) + 0.587 * ((v >> 8) & 255) + 0.114 * (v & 255)) / 255;
  return lum > 0.5 ? "rgba(60, 90, 140, 0.22)" : "rgba(220, 230, 255, 0.16)";
}

type Ctx = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

export function drawPaper(ctx: Ctx, spec: PaperSpec, view: View) {
  const bounded = spec.width > 0 && spec.height > 0;
  const x0 = bounded ? Math.max(view.x, 0) : view.x;
  const y0 = bounded ? Math.max(view.y, 0) : view.y;
  const x1 = bounded ? Math.min(view.x + view.w, spec.width) : view.x + view.w;
  const y1 = bounded ? Math.min(view.y + view.h, spec.height) : view.y + view.h;
  if (x1 <= x0 || y1 <= y0) return;
  ctx.fillStyle = spec.background;
  ctx.fillRect(x0, y0, x1 - x0, y1 - y0);
  const g = Math.max(4, spec.grid);
  // Too dense to read at this zoom: leave the paper plain.
  if (g * view.zoom < 4) return;
  ctx.strokeStyle = ctx.fillStyle = paperLineColour(spec.background);
  ctx.lineWidth = 1 / view.zoom;
  const first = (v: number) => Math.ceil(v / g) * g;
  ctx.beginPath();
  switch (spec.paper) {
    case "lined":
    case "cornell": {
      const top = spec.paper === "cornell" ? g * 4 : g * 2;
      for (let y = Math.max(first(y0), bounded ? top : -Infinity); y < y1; y += g) {
        ctx.moveTo(x0, y);
        ctx.lineTo(x1, y);
      }
      if (spec.paper === "cornell") {
        // Cue column, summary band and title line.
        const cue = bounded ? spec.width * 0.3 : g * 10;
        const summary = bounded ? spec.height * 0.8 : Infinity;
        ctx.moveTo(cue, Math.max(y0, top));
        ctx.lineTo(cue, Math.min(y1, summary));
        if (summary < y1) {
          ctx.moveTo(x0, summary);
          ctx.lineTo(x1, summary);
        }
      }
      break;
    }
    case "grid":
      for (let x = first(x0); x < x1; x += g) {
        ctx.moveTo(x, y0);
        ctx.lineTo(x, y1);
      }
      for (let y = first(y0); y < y1; y += g) {
        ctx.moveTo(x0, y);
        ctx.lineTo(x1, y);
      }
      break;
    case "dot-grid": {
      const r = Math.max(1, 1.2 / view.zoom);
      for (let x = first(x0); x < x1; x += g) for (let y = first(y0); y < y1; y += g) ctx.rect(x - r / 2, y - r / 2, r, r);
      ctx.fill();
      return;
    }
    case "isometric": {
      for (let y = first(y0); y < y1; y += g) {
        ctx.moveTo(x0, y);
        ctx.lineTo(x1, y);
      }
      // Lines at ±30° through every grid step along the left edge.
      const span = (x1 - x0) / Math.sqrt(3);
      for (let y = first(y0 - span) - g * 2; y < y1 + span; y += g * 2) {
        ctx.moveTo(x0, y);
        ctx.lineTo(x1, y + span);
        ctx.moveTo(x0, y);
        ctx.lineTo(x1, y - span);
      }
      break;
    }
    case "none":
      return;
  }
  ctx.stroke();
}
