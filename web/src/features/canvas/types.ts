// The kinds of Canvas offered when one is made, and the paper and
// background choices of its settings.
import type { Paper } from "../../ui/drawing/paper";

export interface CanvasType {
  id: string;
  name: string;
  description: string;
  width: number;
  height: number;
  background: string;
  paper: Paper;
  grid: number;
}

export const BACKGROUNDS = [
  { id: "white", label: "White", colour: "#ffffff" },
  { id: "off-white", label: "Cream", colour: "#fbf7ec" },
  { id: "gray", label: "Gray", colour: "#eef0f3" },
  { id: "dark", label: "Dark", colour: "#1e2125" },
  { id: "charcoal", label: "Charcoal", colour: "#33363b" },
  { id: "black", label: "Black", colour: "#000000" },
] as const;

const bg = (id: string) => BACKGROUNDS.find((b) => b.id === id)!.colour;
const A4 = { width: 2480, height: 3508 };
const HD = { width: 1920, height: 1080 };
const INFINITE = { width: 0, height: 0 };

export const CANVAS_TYPES: readonly CanvasType[] = [
  { id: "whiteboard", name: "Whiteboard", description: "Infinite canvas, draw freely", ...INFINITE, background: bg("white"), paper: "none", grid: 24 },
  { id: "dark-whiteboard", name: "Dark Whiteboard", description: "Infinite dark canvas", ...INFINITE, background: bg("dark"), paper: "none", grid: 24 },
  { id: "dotgrid-infinite", name: "Dot Grid", description: "Infinite dot grid canvas", ...INFINITE, background: bg("white"), paper: "dot-grid", grid: 24 },
  { id: "notebook", name: "Notebook", description: "College ruled, A4 portrait", ...A4, background: bg("off-white"), paper: "lined", grid: 24 },
  { id: "graph-paper", name: "Graph Paper", description: "5mm grid, A4 portrait", ...A4, background: bg("white"), paper: "grid", grid: 24 },
  { id: "cornell-notes", name: "Cornell Notes", description: "Cornell layout, A4 portrait", ...A4, background: bg("off-white"), paper: "cornell", grid: 24 },
  { id: "sketch", name: "Sketch", description: "Cream paper, no lines", ...HD, background: bg("off-white"), paper: "none", grid: 24 },
  { id: "presentation", name: "Presentation", description: "16:9 slide canvas", ...HD, background: bg("white"), paper: "none", grid: 24 },
  { id: "wireframe", name: "Wireframe", description: "8px grid for UI design", ...HD, background: bg("white"), paper: "grid", grid: 8 },
  { id: "isometric", name: "Isometric", description: "Iso grid for 3D sketching", ...HD, background: bg("white"), paper: "isometric", grid: 24 },
];

export const PAPERS: readonly { value: Paper; label: string }[] = [
  { value: "none", label: "Blank" },
  { value: "lined", label: "Lined" },
  { value: "grid", label: "Grid" },
  { value: "dot-grid", label: "Dots" },
  { value: "isometric", label: "Iso" },
  { value: "cornell", label: "Cornell" },
];

export const SIZES = [
  { id: "infinite", label: "∞ Infinite Canvas", width: 0, height: 0 },
  { id: "a4", label: "A4 portrait (2480 × 3508)", ...A4 },
  { id: "hd", label: "16:9 (1920 × 1080)", ...HD },
] as const;

export const HEX_COLOUR = /^#[0-9a-f]{6}$/i;
