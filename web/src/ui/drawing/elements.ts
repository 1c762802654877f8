// What a drawing is made of, as the renderer reads it. Elements are
// immutable: an edit makes a new object, so what the renderer prepared for
// an element (its outline, its wobble) stays valid while the object does.
export type ShapeKind = "rectangle" | "ellipse" | "diamond" | "line" | "arrow";
export type InkKind = "pen" | "highlighter";
export type ElementKind = ShapeKind | InkKind | "text" | "image" | "embed";
export type Dash = "solid" | "dashed" | "dotted";
export type Corners = "sharp" | "rounded" | "pill";
export type Sloppiness = 0 | 1 | 2;
export type TextSize = "small" | "medium" | "large" | "xlarge";
export type TextAlign = "left" | "center" | "right";

export interface DrawStyle {
  stroke: string;
  strokeWidth: number;
  fill: string | null;
  dash: Dash;
  corners: Corners;
  sloppiness: Sloppiness;
}

export interface DrawElement {
  id: string;
  kind: ElementKind;
  x: number;
  y: number;
  w: number;
  h: number;
  style: DrawStyle;
  // Fixes the wobble, so a shape keeps its look over redraws and reloads.
  seed: number;
  // Lines, arrows and ink: their points relative to (x, y) (path.ts).
  path?: string;
  text?: string;
  textSize?: TextSize;
  align?: TextAlign;
  bold?: boolean;
  italic?: boolean;
  // Images: "fg-local://" and the medium's id.
  src?: string;
  // Embeds: the File shown and how.
  fileId?: string;
  embedMode?: "card" | "plain";
  // Arrows bound to shapes at either end.
  startBinding?: string | null;
  endBinding?: string | null;
  groupId?: string | null;
}

export const TEXT_SIZES: Record<TextSize, { label: string; px: number }> = {
  small: { label: "Small", px: 16 },
  medium: { label: "Medium", px: 24 },
  large: { label: "Large", px: 36 },
  xlarge: { label: "Extra large", px: 56 },
};

export const SLOPPINESS: readonly { value: Sloppiness; label: string }[] = [
  { value: 0, label: "Clean" },
  { value: 1, label: "Slight" },
  { value: 2, label: "Wild" },
];

export const DASHES: readonly { value: Dash; label: string }[] = [
  { value: "solid", label: "Solid" },
  { value: "dashed", label: "Dashed" },
  { value: "dotted", label: "Dotted" },
];

export const CORNERS: readonly { value: Corners; label: string }[] = [
  { value: "sharp", label: "Sharp" },
  { value: "rounded", label: "Rounded" },
  { value: "pill", label: "Pill" },
];

export const isLinear = (k: ElementKind) => k === "line" || k === "arrow";
export const isInk = (k: ElementKind): k is InkKind => k === "pen" || k === "highlighter";
