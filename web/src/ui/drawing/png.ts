// A drawing's elements as a PNG, and that image onto the clipboard.
import { Drawing, type DrawHost } from "./render";
import type { DrawElement } from "./elements";

export interface Area { x: number; y: number; w: number; h: number }

export async function drawingPng(drawing: Drawing, elements: readonly DrawElement[], area: Area, host: DrawHost, background: string, scale = 1): Promise<Blob> {
  const w = Math.max(1, Math.ceil(area.w * scale)), h = Math.max(1, Math.ceil(area.h * scale));
  const canvas = document.createElement("canvas");
  canvas.width = w;
  canvas.height = h;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("This browser cannot draw an image here.");
  ctx.fillStyle = background;
  ctx.fillRect(0, 0, w, h);
  ctx.setTransform(scale, 0, 0, scale, -area.x * scale, -area.y * scale);
  drawing.draw(ctx, elements, host);
  return new Promise((resolve, reject) => canvas.toBlob((b) => (b ? resolve(b) : reject(new Error("The image could not be made."))), "image/png"));
}

// The clipboard is asked at once, with the image still being made: WebKit
// takes a write only while the key press that asked for it is current.
export function copyPng(blob: Promise<Blob>): Promise<void> {
  if (typeof ClipboardItem === "undefined" || !navigator.clipboard?.write) return Promise.reject(new Error("This window cannot put images on the clipboard."));
  return navigator.clipboard.write([new ClipboardItem({ "image/png": blob })]);
}
