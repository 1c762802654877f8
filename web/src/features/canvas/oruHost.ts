// The assistant's reading of a Canvas from its stored document: each page
// with its elements in drawing order (the layers' order, then the
// elements'), each by its kind, its words, where it stands and its layer;
// an arrow or a line bound to shapes names them. And its one drawing: a
// Mermaid flowchart drawn by the render engine as the Canvas's own shapes,
// labels and bound arrows, written as the screen writes it
// (core/workspace/assistantEdit).
import type { WorkspaceServices } from "../../core/workspace/services";
import { editStored, type StoredKind } from "../../core/workspace/assistantEdit";
import { initRender, render } from "../../core/render";
import { pageElements, parseCanvas, readCanvas, serializeCanvas, type CanvasDoc, type CanvasElement } from "./model";

const CANVAS: StoredKind<CanvasDoc> = { parse: parseCanvas, serialize: serializeCanvas, unreadable: "the Canvas's content cannot be read, so it is left as it is" };

export interface CanvasDiagramEdit { source: string; page?: string }

export function canvasHost(s: WorkspaceServices) {
  return {
    async read(fileId: string) {
      const opened = await s.files.open(fileId);
      if (!opened) throw new Error("the Canvas is gone");
      const r = readCanvas(opened.file.content);
      if (r.kind === "unreadable") throw new Error("the Canvas's content cannot be read");
      if (r.kind === "new") return [];
      const doc = r.doc;
      const clean = (t: string | undefined) => t?.trim().replace(/\s+/g, " ") ?? "";
      // A shape's words: its own, or those of the label grouped with it.
      const wordsOf = (el: CanvasElement, all: CanvasElement[]) =>
        clean(el.text) || (el.groupId && el.kind !== "text" ? clean(all.find((x) => x.kind === "text" && x.groupId === el.groupId)?.text) : "");
      const named = (id: string | null | undefined, all: CanvasElement[]) => {
        const el = id ? all.find((e) => e.id === id) : undefined;
        if (!el) return undefined;
        const words = wordsOf(el, all);
        return `${el.kind}${words ? ` "${words}"` : ""}`;
      };
      return doc.pages.map((page) => {
        const all = pageElements(doc, page.id, true);
        return {
          name: page.name,
          elements: all.map((el) => {
            const layer = doc.layers.find((l) => l.id === el.layerId);
            const from = named(el.startBinding, all);
            const to = named(el.endBinding, all);
            return {
              kind: el.kind, text: clean(el.text),
              x: Math.round(el.x), y: Math.round(el.y), w: Math.round(el.w), h: Math.round(el.h),
              layer: layer?.name ?? "", hidden: !!layer?.hidden,
              ...(from ? { from } : {}), ...(to ? { to } : {}),
            };
          }),
        };
      });
    },
    // On the first page unless another is named by its name, on its first
    // layer that is shown and not locked (one the user sees and can edit),
    // below what the page holds.
    async diagram(fileId: string, e: CanvasDiagramEdit) {
      if (!(await initRender())) throw new Error("the drawing engine is not ready");
      return editStored(s, fileId, CANVAS, (doc) => {
        const page = e.page === undefined ? doc.pages[0] : doc.pages.find((p) => p.name.trim().toLowerCase() === e.page!.trim().toLowerCase());
        if (!page) throw new Error(`there is no page "${e.page}"; the pages are ${doc.pages.map((p) => `"${p.name}"`).join(", ")}`);
        const layer = doc.layers.find((l) => !l.locked && !l.hidden);
        if (!layer) throw new Error("every layer of the Canvas is locked or hidden");
        const drawn = render.canvasDiagram(doc as never, { source: e.source }, { pageId: page.id, layerId: layer.id }, {});
        if (!drawn.ok) {
          const d = drawn.diagnostics[0];
          throw new Error(d ? `the diagram cannot be read: line ${d.line}: ${d.message}` : `the diagram cannot be drawn: ${drawn.message}`);
        }
        const read = readCanvas(drawn.value);
        if (read.kind !== "doc") throw new Error("the drawing does not fit the Canvas, so it is left as it is");
        const before = new Set(doc.elements.map((x) => x.id));
        const added = read.doc.elements.filter((x) => !before.has(x.id));
        return {
          doc: read.doc,
          result: { page: page.name, shapes: added.filter((x) => x.kind !== "text" && x.kind !== "arrow" && x.kind !== "line").length, arrows: added.filter((x) => x.kind === "arrow" || x.kind === "line").length },
        };
      });
    },
  };
}
