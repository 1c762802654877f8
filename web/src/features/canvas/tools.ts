// The Canvas tools and the keys that pick them.
export type Tool = "hand" | "select" | "pen" | "highlighter" | "eraser" | "rectangle" | "ellipse" | "diamond" | "line" | "arrow" | "text" | "image" | "embed";

export const TOOLS: readonly { id: Tool; label: string; key: string }[] = [
  { id: "hand", label: "Hand", key: "h" },
  { id: "select", label: "Select", key: "v" },
  { id: "pen", label: "Pen", key: "p" },
  { id: "highlighter", label: "Highlighter", key: "m" },
  { id: "eraser", label: "Eraser", key: "e" },
  { id: "rectangle", label: "Rectangle", key: "r" },
  { id: "ellipse", label: "Ellipse", key: "o" },
  { id: "diamond", label: "Diamond", key: "d" },
  { id: "line", label: "Line", key: "l" },
  { id: "arrow", label: "Arrow", key: "a" },
  { id: "text", label: "Text", key: "t" },
  { id: "image", label: "Image", key: "i" },
  { id: "embed", label: "Embed a File", key: "f" },
];

// The tools that change nothing, which a read-only Canvas still offers.
export const VIEWING_TOOLS: ReadonlySet<Tool> = new Set(["hand", "select"]);

export type Action = "group" | "ungroup" | "undo" | "redo" | "duplicate" | "forward" | "backward" | "front" | "back" | "delete" | "selectAll" | "copyPng"
  | "zoomIn" | "zoomOut" | "zoom100" | "zoomFit";

// A key press as an action of the Canvas (Ctrl stands for ⌘ here).
export function actionFor(e: { key: string; code?: string; ctrlKey: boolean; metaKey: boolean; shiftKey: boolean; altKey: boolean }): Action | null {
  const mod = e.ctrlKey || e.metaKey;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (e.shiftKey && e.altKey && !mod && (e.code === "KeyC" || key === "c" || key === "ç")) return "copyPng";
  if (mod && !e.altKey) {
    if (key === "z") return e.shiftKey ? "redo" : "undo";
    if (key === "y" && !e.shiftKey) return "redo";
    if (key === "d" && !e.shiftKey) return "duplicate";
    if (key === "a" && !e.shiftKey) return "selectAll";
    if (key === "g") return e.shiftKey ? "ungroup" : "group";
    if (e.code === "BracketRight" || key === "]" || key === "}") return e.shiftKey ? "front" : "forward";
    if (e.code === "BracketLeft" || key === "[" || key === "{") return e.shiftKey ? "back" : "backward";
    if (key === "=" || key === "+") return "zoomIn";
    if (key === "-") return "zoomOut";
    if (key === "0") return "zoom100";
  }
  if (!mod && !e.altKey && e.shiftKey && (key === "!" || key === "1")) return "zoomFit";
  if (!mod && !e.altKey && (key === "Delete" || key === "Backspace")) return "delete";
  return null;
}
