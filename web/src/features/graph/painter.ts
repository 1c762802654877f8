// Frames of the graph from a kept layer. A full drawing of thousands of
// nodes and lines takes many frames' time in a software-rendered page, so
// the drawing without the hovered node is kept in a canvas of its own that
// reaches half the view beyond each edge: panning (dragging, the arrows,
// the glide to a selected node) copies it at the new offset, hovering
// draws the one node over the copy, and zooming stretches the copy until
// the wheel rests, when the layer is drawn again at the new zoom.
import { drawHover, drawScene, type Scene, type ViewState } from "./draw";

export const ZOOM_REST_MS = 150;
// The layer's reach beyond each edge, as a part of the view's size, and
// the most device pixels it may take (a large screen at a high pixel ratio
// reaches less far).
const REACH = 0.5;
const LAYER_PIXELS = 8_000_000;

export type FrameKind = "drawn" | "copied" | "stretched";

type LayerCanvas = HTMLCanvasElement | OffscreenCanvas;

interface Layer {
  canvas: LayerCanvas;
  scene: Scene;
  panX: number;
  panY: number;
  zoom: number;
  selected: string | null;
  width: number;
  height: number;
  dpr: number;
  // Its size in CSS pixels.
  lw: number;
  lh: number;
}

export class GraphPainter {
  private layer: Layer | null = null;
  // A layer's canvas is kept for the next one of the same size.
  private spare: LayerCanvas | null = null;
  constructor(private readonly makeCanvas: (width: number, height: number) => LayerCanvas) {}

  // Forgets the layer (its scene changed in a way its identity does not show).
  reset(): void {
    this.spare = this.layer?.canvas ?? this.spare;
    this.layer = null;
  }

  // Draws one frame. `zooming` is true while the wheel still turns: the
  // layer is stretched rather than drawn again.
  paint(ctx: CanvasRenderingContext2D, scene: Scene, view: ViewState, width: number, height: number, dpr: number, zooming = false): FrameKind {
    let layer = this.layer;
    const same = layer !== null && layer.scene === scene && layer.selected === view.selected && layer.width === width && layer.height === height && layer.dpr === dpr;
    let kind: FrameKind = "copied";
    if (!same || !layer) {
      layer = this.draw(scene, view, width, height, dpr);
      kind = "drawn";
    } else if (layer.zoom !== view.zoom) {
      if (zooming) kind = "stretched";
      else {
        layer = this.draw(scene, view, width, height, dpr);
        kind = "drawn";
      }
    } else if (Math.abs(view.panX - layer.panX) > (layer.lw - width) / 2 || Math.abs(view.panY - layer.panY) > (layer.lh - height) / 2) {
      layer = this.draw(scene, view, width, height, dpr);
      kind = "drawn";
    }

    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalAlpha = 1;
    ctx.fillStyle = scene.background || "#0f0f0f";
    ctx.fillRect(0, 0, width * dpr, height * dpr);
    if (kind === "stretched") {
      // The layer's world point under the view's centre keeps its place:
      // scale about the layer's own centre, then shift by the pans.
      const k = view.zoom / layer.zoom;
      const { lw, lh } = layer;
      const x = width / 2 + view.panX - k * (lw / 2 + layer.panX);
      const y = height / 2 + view.panY - k * (lh / 2 + layer.panY);
      ctx.imageSmoothingEnabled = true;
      ctx.drawImage(layer.canvas, 0, 0, lw * dpr, lh * dpr, x * dpr, y * dpr, k * lw * dpr, k * lh * dpr);
    } else {
      // Whole device pixels: a copy at a fraction of a pixel is blurred.
      const dx = Math.round((view.panX - layer.panX - (layer.lw - width) / 2) * dpr);
      const dy = Math.round((view.panY - layer.panY - (layer.lh - height) / 2) * dpr);
      ctx.drawImage(layer.canvas, dx, dy);
      const panX = layer.panX + dx / dpr + (layer.lw - width) / 2;
      const panY = layer.panY + dy / dpr + (layer.lh - height) / 2;
      if (view.hovered !== null) drawHover(ctx, scene, { ...view, panX, panY }, width, height, dpr);
    }
    return kind;
  }

  private draw(scene: Scene, view: ViewState, width: number, height: number, dpr: number): Layer {
    const room = Math.sqrt(LAYER_PIXELS / Math.max(1, width * height * dpr * dpr));
    const reach = Math.max(0, Math.min(REACH, (room - 1) / 2));
    // Whole device pixels, the same reach on both sides.
    const lw = Math.round(width * (1 + 2 * reach) * dpr) / dpr;
    const lh = Math.round(height * (1 + 2 * reach) * dpr) / dpr;
    const w = Math.round(lw * dpr);
    const h = Math.round(lh * dpr);
    let canvas = this.layer?.canvas ?? this.spare;
    if (!canvas || canvas.width !== w || canvas.height !== h) canvas = this.makeCanvas(w, h);
    const ctx = canvas.getContext("2d") as CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null;
    if (!ctx) throw new Error("The graph's layer could not be drawn.");
    // The layer is a larger view with the same centre.
    drawScene(ctx, scene, { ...view, hovered: null }, lw, lh, dpr);
    this.layer = { canvas, scene, panX: view.panX, panY: view.panY, zoom: view.zoom, selected: view.selected, width, height, dpr, lw, lh };
    return this.layer;
  }
}
