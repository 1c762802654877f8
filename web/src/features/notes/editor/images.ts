// Images kept on this device ("fg-local://id") or encrypted ("fg-enc://id")
// are shown under their line from object URLs made from their bytes; the
// URLs are revoked when the note closes.
import type { Text } from "@codemirror/state";
import { Decoration, EditorView, ViewPlugin, WidgetType, type DecorationSet, type ViewUpdate } from "@codemirror/view";

export const IMAGE_UNAVAILABLE = "Image bytes are unavailable";
// An optional title after the address, as Markdown allows.
const IMAGE = /!\[([^\]\n]*)\]\((fg-local|fg-enc):\/\/([A-Za-z0-9._-]+)(?:\s+"[^"\n]*")?\)/g;

// Bytes of a medium (decrypted for fg-enc), or null when there are none.
export type MediaResolver = (scheme: "fg-local" | "fg-enc", id: string) => Promise<Blob | null>;

export class ObjectUrls {
  private urls = new Map<string, Promise<string | null>>();
  constructor(private resolve: MediaResolver) {}
  get(scheme: "fg-local" | "fg-enc", id: string): Promise<string | null> {
    const key = `${scheme}:${id}`;
    let url = this.urls.get(key);
    if (!url) {
      url = this.resolve(scheme, id).then((b) => (b ? URL.createObjectURL(b) : null), () => null);
      this.urls.set(key, url);
    }
    return url;
  }
  async revokeAll(): Promise<void> {
    const all = [...this.urls.values()];
    this.urls.clear();
    for (const u of await Promise.all(all)) if (u) URL.revokeObjectURL(u);
  }
}

class ImageWidget extends WidgetType {
  constructor(readonly scheme: "fg-local" | "fg-enc", readonly id: string, readonly alt: string, readonly urls: ObjectUrls) {
    super();
  }
  eq(other: ImageWidget) {
    return other.scheme === this.scheme && other.id === this.id && other.alt === this.alt;
  }
  toDOM() {
    const box = document.createElement("div");
    box.className = "cm-fg-image";
    void this.urls.get(this.scheme, this.id).then((url) => {
      if (url) {
        const img = document.createElement("img");
        img.src = url;
        img.alt = this.alt;
        box.replaceChildren(img);
      } else {
        box.textContent = IMAGE_UNAVAILABLE;
        box.classList.add("cm-fg-image-missing");
      }
    });
    return box;
  }
}

// Whether an edit touched a line that names a local image, before or after.
function touchesImage(u: ViewUpdate): boolean {
  let touched = false;
  const names = (doc: Text, from: number, to: number) => /(fg-local|fg-enc):\/\//.test(doc.sliceString(doc.lineAt(from).from, doc.lineAt(to).to));
  u.changes.iterChangedRanges((fromA, toA, fromB, toB) => {
    touched ||= names(u.startState.doc, fromA, toA) || names(u.state.doc, fromB, toB);
  });
  return touched;
}

export function localImages(urls: ObjectUrls) {
  const build = (view: EditorView): DecorationSet => {
    const widgets = [];
    for (const { from, to } of view.visibleRanges) {
      const text = view.state.doc.sliceString(from, to);
      for (const m of text.matchAll(IMAGE)) {
        const line = view.state.doc.lineAt(from + m.index);
        widgets.push(Decoration.widget({ widget: new ImageWidget(m[2] as "fg-local" | "fg-enc", m[3], m[1], urls), side: 1 }).range(line.to));
      }
    }
    return Decoration.set(widgets, true);
  };
  return ViewPlugin.fromClass(
    class {
      decorations: DecorationSet;
      constructor(view: EditorView) {
        this.decorations = build(view);
      }
      update(u: ViewUpdate) {
        if (u.viewportChanged || (u.docChanged && touchesImage(u))) this.decorations = build(u.view);
        else if (u.docChanged) this.decorations = this.decorations.map(u.changes);
      }
    },
    { decorations: (v) => v.decorations },
  );
}
