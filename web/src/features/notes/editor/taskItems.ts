// A "- [ ]" item that no task stands behind yet carries a "Make task"
// button at its end; pressing it makes the line a task linked from the note.
import { RangeSetBuilder, type Text } from "@codemirror/state";
import { Decoration, ViewPlugin, WidgetType, type DecorationSet, type EditorView, type ViewUpdate } from "@codemirror/view";
import { isFenceLine } from "../../../core/notes/code";
import { isUnlinkedTaskItem } from "../../../core/notes/taskLines";

class MakeTaskWidget extends WidgetType {
  constructor(private readonly make: (at: number) => void) {
    super();
  }
  eq() {
    return true;
  }
  toDOM(view: EditorView) {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "cm-fg-make-task";
    button.textContent = "Make task";
    button.title = "Make this line a task linked from the note";
    // The press must not move the cursor into the line first.
    button.addEventListener("mousedown", (e) => e.preventDefault());
    button.addEventListener("click", (e) => {
      e.preventDefault();
      this.make(view.state.doc.lineAt(view.posAtDOM(button)).from);
    });
    return button;
  }
  ignoreEvent() {
    return true;
  }
}

// The unlinked task items of the shown lines, outside fenced code (the
// fences above the first shown line decide whether it starts inside one).
function itemsOf(doc: Text, ranges: readonly { from: number; to: number }[], widget: Decoration): DecorationSet {
  const builder = new RangeSetBuilder<Decoration>();
  if (!ranges.length) return builder.finish();
  const shown = (n: number) => ranges.some((r) => n >= doc.lineAt(r.from).number && n <= doc.lineAt(r.to).number);
  let fenced = false;
  const last = doc.lineAt(ranges[ranges.length - 1].to).number;
  for (let n = 1; n <= last; n++) {
    const line = doc.line(n);
    if (isFenceLine(line.text)) fenced = !fenced;
    else if (!fenced && shown(n) && isUnlinkedTaskItem(line.text)) builder.add(line.to, line.to, widget);
  }
  return builder.finish();
}

export function makeTaskButtons(make: (at: number) => void) {
  const widget = Decoration.widget({ widget: new MakeTaskWidget(make), side: 1 });
  return ViewPlugin.fromClass(
    class {
      decorations: DecorationSet;
      constructor(view: EditorView) {
        this.decorations = itemsOf(view.state.doc, view.visibleRanges, widget);
      }
      update(u: ViewUpdate) {
        if (u.docChanged || u.viewportChanged) this.decorations = itemsOf(u.state.doc, u.view.visibleRanges, widget);
      }
    },
    { decorations: (v) => v.decorations },
  );
}
