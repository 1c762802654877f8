// The assistant's reading of a Slides deck: each slide's texts in the order
// they stand on it (top to bottom, then left to right), what else it holds,
// and its speaker notes, from the stored deck.
import type { WorkspaceServices } from "../../core/workspace/services";
import { readDeck } from "./deck";

export function slidesHost(s: WorkspaceServices) {
  return {
    async read(fileId: string) {
      const opened = await s.files.open(fileId);
      if (!opened) throw new Error("the deck is gone");
      const r = readDeck(opened.file.content);
      if (r.kind === "unreadable") throw new Error("the deck's content cannot be read");
      if (r.kind === "new") return [];
      return r.deck.slides.map((slide) => {
        const placed = [...slide.elements].sort((a, b) => a.y - b.y || a.x - b.x);
        const count = (kind: string) => slide.elements.filter((e) => e.kind === kind).length;
        return {
          texts: placed.flatMap((e) => (e.kind === "text" && e.text?.trim() ? [e.text.trim().replace(/\s+/g, " ")] : [])),
          images: count("image"), shapes: count("shape"), diagrams: count("diagram"), notes: slide.notes?.trim() ?? "",
        };
      });
    },
  };
}
