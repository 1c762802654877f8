// The assistant's reading of a Canvas from its stored document: each page
// with its elements in drawing order (the layers' order, then the
// elements'), each by its kind, its words, where it stands and its layer;
// an arrow or a line bound to shapes names them.
import type { WorkspaceServices } from "../../core/workspace/services";
import { pageElements, readCanvas, type CanvasElement } from "./model";

export function canvasHost(s: WorkspaceServices) {
  return {
    async read(fileId: string) {
      const opened = await s.files.open(fileId);
      if (!opened) throw new Error("the Canvas is gone");
      const r = readCanvas(opened.file.content);
      if (r.kind === "unreadable") throw new Error("the Canvas's content cannot be read");
      if (r.kind === "new") return [];
      const doc = r.doc;
      const named = (id: string | null | undefined, all: CanvasElement[]) => {
        const el = id ? all.find((e) => e.id === id) : undefined;
        return el ? `${el.kind}${el.text?.trim() ? ` "${el.text.trim().replace(/\s+/g, " ")}"` : ""}` : undefined;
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
              kind: el.kind, text: el.text?.trim().replace(/\s+/g, " ") ?? "",
              x: Math.round(el.x), y: Math.round(el.y), w: Math.round(el.w), h: Math.round(el.h),
              layer: layer?.name ?? "", hidden: !!layer?.hidden,
              ...(from ? { from } : {}), ...(to ? { to } : {}),
            };
          }),
        };
      });
    },
  };
}
