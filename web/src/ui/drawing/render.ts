// Drawing elements on a 2D context. What is costly to work out (an ink
// stroke's outline, a shape's wobble) is worked out once per element object
// and kept as Path2D, so a redraw is little more than filling kept paths.
import { RoughGenerator } from "roughjs/bin/generator";
import { getStroke } from "perfect-freehand";
import { parseVectorPath, type Point } from "./path";
import { TEXT_SIZES, isInk, isLinear, type DrawElement, type DrawStyle } from "./elements";
import { cornerRadius as cornerRadiusOf } from "./binding";

type Ctx = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

interface Piece {
  path: Path2D;
  fill?: string;
  stroke?: string;
  width?: number;
  dash?: number[];
  alpha?: number;
}

export interface EmbedPreview {
  title: string;
  lines: readonly string[];
  format?: string;
  missing?: boolean;
}

// What the renderer asks its host for: decoded images and the current
// preview of an embedded File (null while not there yet).
export interface DrawHost {
  image(src: string): CanvasImageSource | null;
  embed(fileId: string): EmbedPreview | null;
  // The text colour of cards and placeholders.
  ink?: string;
  paper?: string;
}

const generator = new RoughGenerator();
const ROUGHNESS = [0, 1, 2.6] as const;

export const dashArray = (s: DrawStyle): number[] | undefined =>
  s.dash === "dashed" ? [s.strokeWidth * 4, s.strokeWidth * 3] : s.dash === "dotted" ? [s.strokeWidth, s.strokeWidth * 2] : undefined;

// An ink outline as a closed path through the midpoints of its points.
export function outlinePath(outline: readonly number[][]): Path2D {
  const p = new Path2D();
  const n = outline.length;
  if (n < 2) return p;
  p.moveTo(outline[0][0], outline[0][1]);
  for (let i = 0; i < n; i++) {
    const a = outline[i];
    const b = outline[(i + 1) % n];
    p.quadraticCurveTo(a[0], a[1], (a[0] + b[0]) / 2, (a[1] + b[1]) / 2);
  }
  p.closePath();
  return p;
}

export function inkOutline(points: readonly Point[], kind: "pen" | "highlighter", width: number): number[][] {
  const pressure = points.some((p) => p[2] !== undefined);
  return getStroke(points.map((p) => [p[0], p[1], p[2] ?? 0.5]), {
    size: kind === "highlighter" ? width * 5 : width * 2.2,
    thinning: kind === "highlighter" ? 0 : 0.55,
    smoothing: 0.5,
    streamline: 0.45,
    simulatePressure: !pressure && kind === "pen",
    last: true,
  });
}

function roundedRect(p: Path2D, w: number, h: number, r: number) {
  const rr = Math.max(0, Math.min(r, Math.abs(w) / 2, Math.abs(h) / 2));
  p.roundRect(Math.min(0, w), Math.min(0, h), Math.abs(w), Math.abs(h), rr);
}

const cornerRadius = (el: DrawElement) => cornerRadiusOf(el.style.corners, el.w, el.h);

function roundedSvg(w: number, h: number, r: number): string {
  const x0 = Math.min(0, w), y0 = Math.min(0, h), x1 = Math.max(0, w), y1 = Math.max(0, h);
  return `M ${x0 + r} ${y0} L ${x1 - r} ${y0} Q ${x1} ${y0} ${x1} ${y0 + r} L ${x1} ${y1 - r} Q ${x1} ${y1} ${x1 - r} ${y1} `
    + `L ${x0 + r} ${y1} Q ${x0} ${y1} ${x0} ${y1 - r} L ${x0} ${y0 + r} Q ${x0} ${y0} ${x0 + r} ${y0} Z`;
}

export function arrowHead(points: readonly Point[], width: number): [Point, Point, Point] | null {
  if (points.length < 2) return null;
  const end = points[points.length - 1];
  let i = points.length - 2;
  while (i > 0 && Math.hypot(end[0] - points[i][0], end[1] - points[i][1]) < 1) i--;
  const from = points[i];
  const angle = Math.atan2(end[1] - from[1], end[0] - from[0]);
  const len = 10 + width * 3;
  const spread = Math.PI / 7;
  return [
    [end[0] - len * Math.cos(angle - spread), end[1] - len * Math.sin(angle - spread)],
    end,
    [end[0] - len * Math.cos(angle + spread), end[1] - len * Math.sin(angle + spread)],
  ];
}

function roughPieces(d: ReturnType<typeof generator.rectangle>, style: DrawStyle): Piece[] {
  return generator.toPaths(d).map((info) => ({
    path: new Path2D(info.d),
    fill: info.fill && info.fill !== "none" ? info.fill : undefined,
    stroke: info.stroke && info.stroke !== "none" ? info.stroke : undefined,
    width: info.strokeWidth,
    dash: info.fill && info.fill !== "none" ? undefined : dashArray(style),
  }));
}

// The pieces of a shape, ink stroke, line or arrow, in its own coordinates.
export function prepare(el: DrawElement): Piece[] {
  const s = el.style;
  if (isInk(el.kind)) {
    const points = parseVectorPath(el.path ?? "");
    const outline = inkOutline(points, el.kind, s.strokeWidth);
    return [{ path: outlinePath(outline), fill: s.stroke, alpha: el.kind === "highlighter" ? 0.35 : undefined }];
  }
  const rough = s.sloppiness > 0;
  const options = {
    roughness: ROUGHNESS[s.sloppiness], seed: el.seed || 1, stroke: s.stroke, strokeWidth: s.strokeWidth,
    fill: s.fill ?? undefined, fillStyle: "solid", strokeLineDash: dashArray(s), bowing: 1,
  };
  if (isLinear(el.kind)) {
    const points = parseVectorPath(el.path ?? "");
    const head = el.kind === "arrow" ? arrowHead(points, s.strokeWidth) : null;
    if (rough) {
      const pieces = roughPieces(generator.linearPath(points.map((p) => [p[0], p[1]]), { ...options, fill: undefined }), s);
      if (head) pieces.push(...roughPieces(generator.linearPath(head.map((p) => [p[0], p[1]]), { ...options, fill: undefined, strokeLineDash: undefined }), { ...s, dash: "solid" }));
      return pieces;
    }
    const line = new Path2D();
    points.forEach((p, i) => (i ? line.lineTo(p[0], p[1]) : line.moveTo(p[0], p[1])));
    const pieces: Piece[] = [{ path: line, stroke: s.stroke, width: s.strokeWidth, dash: dashArray(s) }];
    if (head) {
      const h = new Path2D();
      h.moveTo(head[0][0], head[0][1]);
      h.lineTo(head[1][0], head[1][1]);
      h.lineTo(head[2][0], head[2][1]);
      pieces.push({ path: h, stroke: s.stroke, width: s.strokeWidth });
    }
    return pieces;
  }
  const { w, h } = el;
  if (rough) {
    if (el.kind === "ellipse") return roughPieces(generator.ellipse(w / 2, h / 2, Math.abs(w), Math.abs(h), options), s);
    if (el.kind === "diamond")
      return roughPieces(generator.polygon([[w / 2, 0], [w, h / 2], [w / 2, h], [0, h / 2]], options), s);
    const r = cornerRadius(el);
    return roughPieces(r > 0 ? generator.path(roundedSvg(w, h, r), options) : generator.rectangle(0, 0, w, h, options), s);
  }
  const p = new Path2D();
  if (el.kind === "ellipse") p.ellipse(w / 2, h / 2, Math.abs(w) / 2, Math.abs(h) / 2, 0, 0, Math.PI * 2);
  else if (el.kind === "diamond") {
    p.moveTo(w / 2, 0);
    p.lineTo(w, h / 2);
    p.lineTo(w / 2, h);
    p.lineTo(0, h / 2);
    p.closePath();
  } else roundedRect(p, w, h, cornerRadius(el));
  return [{ path: p, fill: s.fill ?? undefined, stroke: s.stroke, width: s.strokeWidth, dash: dashArray(s) }];
}

export function fontFor(el: DrawElement): string {
  const px = TEXT_SIZES[el.textSize ?? "medium"].px;
  return `${el.italic ? "italic " : ""}${el.bold ? "bold " : ""}${px}px system-ui, sans-serif`;
}

export const lineHeight = (el: DrawElement) => TEXT_SIZES[el.textSize ?? "medium"].px * 1.25;

function drawText(ctx: Ctx, el: DrawElement) {
  ctx.font = fontFor(el);
  ctx.fillStyle = el.style.stroke;
  ctx.textBaseline = "top";
  const align = el.align ?? "left";
  ctx.textAlign = align;
  const x = align === "center" ? el.w / 2 : align === "right" ? el.w : 0;
  (el.text ?? "").split("\n").forEach((line, i) => ctx.fillText(line, x, i * lineHeight(el)));
}

function clipText(ctx: Ctx, lines: readonly string[], x: number, y: number, w: number, h: number, size: number) {
  ctx.save();
  ctx.beginPath();
  ctx.rect(x, y, w, h);
  ctx.clip();
  ctx.font = `${size}px system-ui, sans-serif`;
  ctx.textBaseline = "top";
  ctx.textAlign = "left";
  lines.slice(0, Math.ceil(h / (size * 1.4))).forEach((line, i) => ctx.fillText(line, x, y + i * size * 1.4));
  ctx.restore();
}

function drawEmbed(ctx: Ctx, el: DrawElement, host: DrawHost) {
  const preview = el.fileId ? host.embed(el.fileId) : null;
  const ink = host.ink ?? "#1f2328";
  const w = Math.abs(el.w), h = Math.abs(el.h);
  if (el.embedMode === "plain") {
    ctx.fillStyle = ink;
    clipText(ctx, preview ? [preview.title, ...preview.lines] : ["Loading…"], 0, 0, w, h, 15);
    return;
  }
  ctx.fillStyle = host.paper ?? "#ffffff";
  ctx.strokeStyle = "#8b949e";
  ctx.lineWidth = 1;
  const card = new Path2D();
  card.roundRect(0, 0, w, h, 8);
  ctx.fill(card);
  ctx.stroke(card);
  ctx.fillStyle = "#8b949e33";
  ctx.fillRect(1, 1, w - 2, 28);
  ctx.fillStyle = ink;
  ctx.font = "bold 14px system-ui, sans-serif";
  ctx.textBaseline = "middle";
  ctx.textAlign = "left";
  ctx.save();
  ctx.beginPath();
  ctx.rect(0, 0, w - 8, 30);
  ctx.clip();
  ctx.fillText(preview?.title ?? "Loading…", 10, 15);
  ctx.restore();
  ctx.fillStyle = preview?.missing ? "#8b949e" : ink;
  clipText(ctx, preview?.lines ?? [], 10, 38, w - 20, h - 46, 13);
}

function drawImage(ctx: Ctx, el: DrawElement, host: DrawHost) {
  const img = el.src ? host.image(el.src) : null;
  if (img) return ctx.drawImage(img, Math.min(0, el.w), Math.min(0, el.h), Math.abs(el.w), Math.abs(el.h));
  ctx.strokeStyle = "#8b949e";
  ctx.setLineDash([6, 4]);
  ctx.lineWidth = 1;
  ctx.strokeRect(0, 0, el.w, el.h);
  ctx.setLineDash([]);
}

export class Drawing {
  private prepared = new WeakMap<DrawElement, Piece[]>();

  pieces(el: DrawElement): Piece[] {
    let p = this.prepared.get(el);
    if (!p) this.prepared.set(el, (p = prepare(el)));
    return p;
  }

  drawElement(ctx: Ctx, el: DrawElement, host: DrawHost) {
    ctx.save();
    ctx.translate(el.x, el.y);
    if (el.kind === "text") drawText(ctx, el);
    else if (el.kind === "image") drawImage(ctx, el, host);
    else if (el.kind === "embed") drawEmbed(ctx, el, host);
    else {
      for (const piece of this.pieces(el)) {
        if (piece.alpha !== undefined) ctx.globalAlpha = piece.alpha;
        if (piece.fill) {
          ctx.fillStyle = piece.fill;
          ctx.fill(piece.path);
        }
        if (piece.stroke) {
          ctx.strokeStyle = piece.stroke;
          ctx.lineWidth = piece.width ?? 1;
          ctx.lineCap = "round";
          ctx.lineJoin = "round";
          ctx.setLineDash(piece.dash ?? []);
          ctx.stroke(piece.path);
        }
      }
    }
    ctx.restore();
  }

  draw(ctx: Ctx, elements: readonly DrawElement[], host: DrawHost) {
    for (const el of elements) this.drawElement(ctx, el, host);
  }
}
