// The Doc's headings H1 to H3; choosing one puts the cursor there.
import { For, Show, createMemo, type Accessor } from "solid-js";
import type { Editor } from "@tiptap/core";

export const NO_HEADINGS = "No headings in document. Add headings (H1, H2, H3) to build an outline.";

export function Outline(props: { editor: Accessor<Editor | null>; tick: Accessor<number> }) {
  const headings = createMemo(() => {
    props.tick();
    const out: { level: number; text: string; pos: number }[] = [];
    props.editor()?.state.doc.descendants((node, pos) => {
      if (node.type.name === "heading" && node.attrs.level <= 3) out.push({ level: node.attrs.level, text: node.textContent, pos });
      return !node.isTextblock;
    });
    return out;
  });
  const go = (pos: number) => props.editor()?.chain().focus().setTextSelection(pos + 1).scrollIntoView().run();
  return (
    <nav class="docs-outline" aria-labelledby="docs-outline-heading">
      <h2 id="docs-outline-heading">Outline</h2>
      <Show when={headings().length} fallback={<p class="docs-empty">{NO_HEADINGS}</p>}>
        <ul>
          <For each={headings()}>{(h) => (
            <li data-level={h.level}><button type="button" onClick={() => go(h.pos)}>{h.text || "Untitled heading"}</button></li>
          )}</For>
        </ul>
      </Show>
    </nav>
  );
}
