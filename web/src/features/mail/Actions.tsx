// What can be done with one open message: the two piles, a private note
// and clipping the selected text into the Mail clips note.
import { Show, createSignal } from "solid-js";
import type { MailMessage } from "./client";
import type { Clipper } from "./clips";
import { LABELS, type Pile } from "./sorting";
import type { SortingStore, SortingView } from "./sortingStore";

export interface ActionsProps {
  messageKey: string;
  uid: number;
  message: MailMessage;
  sorting: SortingStore;
  view: SortingView;
  clipper: Clipper | null;
  textElement: () => HTMLElement | undefined;
}

export default function Actions(props: ActionsProps) {
  const [editing, setEditing] = createSignal(false);
  const [draft, setDraft] = createSignal("");
  const [clipStatus, setClipStatus] = createSignal<string | null>(null);
  const note = () => props.view.sorting.notes.get(props.messageKey);
  const pileOf = () => props.view.sorting.piles.find((p) => p.messageKey === props.messageKey)?.pile;
  const toggle = (pile: Pile) => void props.sorting.togglePile(
    { messageKey: props.messageKey, uid: props.uid, subject: props.message.subject.trim() || "(no subject)", from: props.message.from }, pile);
  const save = () => { void props.sorting.setNote(props.messageKey, draft()); setEditing(false); };

  const selected = () => {
    const sel = window.getSelection();
    const el = props.textElement();
    if (!sel || sel.isCollapsed || !el || !sel.anchorNode || !el.contains(sel.anchorNode)) return "";
    return sel.toString();
  };
  const clip = async () => {
    const text = selected();
    if (!text.trim() || !props.clipper) return;
    setClipStatus("Clipping…");
    try {
      const when = props.message.date ? new Date(props.message.date) : null;
      await props.clipper.clip({ date: when, subject: props.message.subject, from: props.message.from, text });
      setClipStatus("Clipped to Mail clips.");
    } catch (e) {
      setClipStatus((e as Error)?.message ?? String(e));
    }
  };

  return (
    <div class="mail-message-actions" data-message-actions>
      <div class="mail-actions mail-actions-start">
        {(["toReply", "keepClose"] as const).map((pile) => (
          <button type="button" aria-pressed={pileOf() === pile} data-pile={pile} onClick={() => toggle(pile)}>{LABELS[pile]}</button>
        ))}
        <Show when={!editing()}>
          <button type="button" data-edit-note onClick={() => { setDraft(note()?.text ?? ""); setEditing(true); }}>{note() ? "Edit note" : "Note"}</button>
        </Show>
        <Show when={props.clipper}>
          <button type="button" data-clip onMouseDown={(e) => e.preventDefault()} onClick={() => void clip()}>Clip selection</button>
        </Show>
      </div>
      <Show when={clipStatus()}><p class="mail-muted" role="status" data-clip-status>{clipStatus()}</p></Show>
      <Show when={editing()} fallback={<Show when={note()}>{(n) => <p class="mail-note" data-note>{n().text}</p>}</Show>}>
        <label class="mail-note-edit">Note
          <textarea rows={3} value={draft()} onInput={(e) => setDraft(e.currentTarget.value)} data-note-input
            onKeyDown={(e) => { if (e.key === "Escape") setEditing(false); if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) save(); }} />
        </label>
        <div class="mail-actions mail-actions-start">
          <button type="button" class="primary" data-save-note onClick={save}>Save note</button>
          <button type="button" onClick={() => setEditing(false)}>Cancel</button>
        </div>
      </Show>
    </div>
  );
}
