// The link editor of a Page's text: opened on a selection, it applies only
// to the editor and the text it was opened on.
import { Show, createSignal, onMount } from "solid-js";
import type { Editor } from "@tiptap/core";
import type { Node as PMNode } from "@tiptap/pm/model";
import { textLinkAllowed } from "./links";

export const LINK_TEXT = {
  gone: "The editor is no longer available.",
  changed: "The editor changed. Open the link editor again.",
  failed: "Could not apply this link.",
} as const;

export interface LinkTarget {
  editor: Editor;
  doc: PMNode;
  from: number;
  to: number;
  href: string;
}

export function openLinkTarget(editor: Editor): LinkTarget {
  const { from, to } = editor.state.selection;
  return { editor, doc: editor.state.doc, from, to, href: String(editor.getAttributes("link").href ?? "") };
}

// Applies `href` (empty removes the link) to what the editor was opened
// on; answers the refusal's text, or null when applied.
export function applyLink(t: LinkTarget, href: string, current: () => Editor | null): string | null {
  const ed = current();
  if (!ed || ed !== t.editor || ed.isDestroyed) return LINK_TEXT.gone;
  if (!ed.state.doc.eq(t.doc)) return LINK_TEXT.changed;
  const clean = href.trim();
  if (clean && !textLinkAllowed(clean)) return LINK_TEXT.failed;
  const chain = ed.chain().focus().setTextSelection({ from: t.from, to: t.to }).extendMarkRange("link");
  const ok = clean ? chain.setLink({ href: clean }).run() : chain.unsetLink().run();
  return ok ? null : LINK_TEXT.failed;
}

export function LinkEditor(props: { target: LinkTarget; current: () => Editor | null; onClose: () => void }) {
  const [href, setHref] = createSignal(props.target.href);
  const [error, setError] = createSignal<string | null>(null);
  let input!: HTMLInputElement;
  onMount(() => input.focus());
  return (
    <form class="page-link-editor" role="dialog" aria-label="Link" onSubmit={(e) => {
      e.preventDefault();
      const refused = applyLink(props.target, href(), props.current);
      if (refused) setError(refused);
      else props.onClose();
    }} onKeyDown={(e) => { if (e.key === "Escape") { e.stopPropagation(); props.onClose(); } }}>
      <label><span>Link address</span>
        <input ref={input} type="text" name="href" value={href()} placeholder="https://…" onInput={(e) => setHref(e.currentTarget.value)} />
      </label>
      <button type="submit">Apply</button>
      <button type="button" onClick={() => props.onClose()}>Cancel</button>
      <Show when={error()}><p role="alert">{error()}</p></Show>
    </form>
  );
}
