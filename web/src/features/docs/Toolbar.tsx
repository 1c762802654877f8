// The Doc's toolbar: paragraph styles, text formats, alignment and the
// inserts. Each button shows whether its format is on at the selection.
import { For, Show, createSignal, type Accessor } from "solid-js";
import type { Editor } from "@tiptap/core";
import { IMAGE_ENGINE_UNAVAILABLE, imageWasm, requireImageEngine } from "../../core/engines/image";
import { IMAGE_LIMIT, imageDataUrl } from "./images";

export const IMAGE_TEXT = {
  gone: "Document is no longer available for image insertion",
  changed: "Document changed before image insertion",
  failed: "Image could not be inserted",
} as const;

type Mark = { name: string; label: string; key: string; run: (e: Editor) => boolean };
const MARKS: Mark[] = [
  { name: "bold", label: "Bold", key: "Ctrl+B", run: (e) => e.chain().focus().toggleBold().run() },
  { name: "italic", label: "Italic", key: "Ctrl+I", run: (e) => e.chain().focus().toggleItalic().run() },
  { name: "underline", label: "Underline", key: "Ctrl+U", run: (e) => e.chain().focus().toggleUnderline().run() },
  { name: "strike", label: "Strikethrough", key: "Ctrl+Shift+S", run: (e) => e.chain().focus().toggleStrike().run() },
  { name: "superscript", label: "Superscript", key: "Ctrl+.", run: (e) => e.chain().focus().toggleSuperscript().run() },
  { name: "subscript", label: "Subscript", key: "Ctrl+,", run: (e) => e.chain().focus().toggleSubscript().run() },
  { name: "code", label: "Inline code", key: "Ctrl+E", run: (e) => e.chain().focus().toggleCode().run() },
];
const GLYPH: Record<string, string> = { bold: "B", italic: "I", underline: "U", strike: "S", superscript: "x²", subscript: "x₂", code: "</>" };
const ALIGNS = [["left", "Align left"], ["center", "Align center"], ["right", "Align right"], ["justify", "Justify"]] as const;
const STYLES = [["p", "Normal"], ["1", "Heading 1"], ["2", "Heading 2"], ["3", "Heading 3"]] as const;

type Insert = { id: string; label: string; run: (e: Editor) => boolean };
const INSERTS: Insert[] = [
  { id: "table", label: "Table", run: (e) => e.chain().focus().insertTable({ rows: 3, cols: 3, withHeaderRow: false }).run() },
  { id: "rule", label: "Horizontal rule", run: (e) => e.chain().focus().setHorizontalRule().run() },
  { id: "page-break", label: "Page break", run: (e) => e.chain().focus().setPageBreak().run() },
  { id: "quote", label: "Quote", run: (e) => e.chain().focus().toggleBlockquote().run() },
  { id: "code-block", label: "Code block", run: (e) => e.chain().focus().toggleCodeBlock().run() },
];

// An image file into the document where the selection was when it was
// chosen, once the image engine has read its bytes (images.ts). The refusal
// keeps the reason as its cause, shown beside the message.
export async function insertImage(editor: Editor, file: File): Promise<void> {
  if (file.size > IMAGE_LIMIT) throw new Error(IMAGE_TEXT.failed, { cause: `The image is larger than ${IMAGE_LIMIT / 1048576} MB` });
  const before = editor.state.doc;
  const engine = await requireImageEngine();
  const { guessMimeType, validateImage } = engine;
  if (!guessMimeType || !validateImage) throw new Error(IMAGE_ENGINE_UNAVAILABLE);
  const bytes = await file.arrayBuffer().then((b) => new Uint8Array(b), () => null);
  if (!bytes) throw new Error(IMAGE_TEXT.failed, { cause: "The file could not be read" });
  const src = imageDataUrl(bytes, { guessMimeType, validateImage });
  if (src instanceof Error) throw new Error(IMAGE_TEXT.failed, { cause: src.message });
  if (editor.isDestroyed) throw new Error(IMAGE_TEXT.gone);
  if (!editor.state.doc.eq(before)) throw new Error(IMAGE_TEXT.changed);
  if (!editor.chain().focus().setImage({ src, alt: file.name.replace(/\.[^.]+$/, "") }).run()) throw new Error(IMAGE_TEXT.failed);
}

export function Toolbar(props: { editor: Accessor<Editor | null>; tick: Accessor<number>; disabled: Accessor<boolean>; onFind: () => void }) {
  const [imageError, setImageError] = createSignal<{ text: string; reason?: string } | null>(null);
  const on = (name: string, attrs?: Record<string, unknown>) => { props.tick(); return props.editor()?.isActive(name, attrs) ?? false; };
  const style = () => {
    props.tick();
    const e = props.editor();
    for (const l of [1, 2, 3]) if (e?.isActive("heading", { level: l })) return String(l);
    return "p";
  };
  const keepOn = () => {
    props.tick();
    const e = props.editor();
    if (!e) return false;
    const $from = e.state.selection.$from;
    for (let d = $from.depth; d > 0; d--) if ($from.node(d).attrs.keepTogether) return true;
    return false;
  };
  const run = (f: (e: Editor) => boolean) => { const e = props.editor(); if (e && !props.disabled()) f(e); };
  const setStyle = (v: string) => run((e) => v === "p" ? e.chain().focus().setParagraph().run() : e.chain().focus().setHeading({ level: Number(v) as 1 | 2 | 3 }).run());
  let picker: HTMLInputElement | undefined;
  const onImage = async (file: File | undefined) => {
    const e = props.editor();
    if (!file) return;
    setImageError(null);
    if (!e) return setImageError({ text: IMAGE_TEXT.gone });
    try {
      await insertImage(e, file);
    } catch (err) {
      const reason = err instanceof Error && typeof err.cause === "string" ? err.cause : undefined;
      setImageError({ text: err instanceof Error ? err.message : IMAGE_TEXT.failed, reason });
    }
  };
  // A press on a button leaves the focus and the selection in the document:
  // a command gives the focus back only a frame later, and a key typed
  // before that went to the button and was lost.
  return (
    <div class="docs-toolbar" role="toolbar" aria-label="Formatting"
      onMouseDown={(e) => { if ((e.target as Element).closest("button")) e.preventDefault(); }}>
      <button type="button" disabled={props.disabled() || !(props.tick(), props.editor()?.can().undo())} onClick={() => run((e) => e.chain().focus().undo().run())} title="Undo (Ctrl+Z)">Undo</button>
      <button type="button" disabled={props.disabled() || !(props.tick(), props.editor()?.can().redo())} onClick={() => run((e) => e.chain().focus().redo().run())} title="Redo (Ctrl+Shift+Z)">Redo</button>
      <select aria-label="Style" value={style()} disabled={props.disabled()} onChange={(e) => setStyle(e.currentTarget.value)}>
        <For each={STYLES}>{([v, label]) => <option value={v}>{label}</option>}</For>
      </select>
      <span class="docs-group" role="group" aria-label="Text format">
        <For each={MARKS}>{(m) => (
          <button type="button" class={`docs-mark docs-mark-${m.name}`} aria-label={m.label} title={`${m.label} (${m.key})`} aria-pressed={on(m.name)}
            disabled={props.disabled()} onClick={() => run(m.run)}>{GLYPH[m.name]}</button>
        )}</For>
        <button type="button" aria-label="Clear formatting" title="Clear formatting" disabled={props.disabled()}
          onClick={() => run((e) => e.chain().focus().unsetAllMarks().run())}>Tx</button>
      </span>
      <span class="docs-group" role="group" aria-label="Alignment">
        <For each={ALIGNS}>{([a, label]) => (
          <button type="button" aria-label={label} title={label} aria-pressed={on("paragraph", { textAlign: a }) || on("heading", { textAlign: a })} disabled={props.disabled()}
            onClick={() => run((e) => e.chain().focus().setTextAlign(a).run())} data-align={a}><span class="docs-align-icon" /></button>
        )}</For>
      </span>
      <span class="docs-group" role="group" aria-label="Insert">
        <button type="button" disabled={props.disabled()} onClick={() => { void imageWasm().whenReady(); picker?.click(); }}>Image</button>
        <input ref={picker} type="file" accept="image/*" hidden data-docs-image onChange={(e) => { void onImage(e.currentTarget.files?.[0]); e.currentTarget.value = ""; }} />
        <For each={INSERTS}>{(i) => (
          <button type="button" data-insert={i.id} disabled={props.disabled()} onClick={() => run(i.run)}>{i.label}</button>
        )}</For>
        <button type="button" aria-pressed={keepOn()}
          disabled={props.disabled()} title="Keep this block on one page" onClick={() => run((e) => e.chain().focus().toggleKeepTogether().run())}>Keep together</button>
      </span>
      <button type="button" onClick={props.onFind} title="Find and replace (Ctrl+F)">Find</button>
      <Show when={imageError()}>{(t) => (
        <span role="alert" class="docs-inline-error" data-docs-image-error>
          {t().text}<Show when={t().reason}>{(r) => <span class="docs-inline-reason">{`: ${r()}`}</span>}</Show>
        </span>
      )}</Show>
    </div>
  );
}
