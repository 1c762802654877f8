// "Attach a File": finds the user's Files by title and stages the one
// picked in the composer. Arrow keys move through what was found, Enter
// picks, Escape closes and gives the focus back to the button. Enter pressed
// while the search for the words typed is still out picks from its answer,
// not from the rows of the words before.
import { For, Show, createSignal, onCleanup } from "solid-js";
import type { Attachment } from "./conversation";

export default function AttachPicker(props: { find: (query: string) => Promise<Attachment[]>; pick: (a: Attachment) => void; disabled?: boolean }) {
  const [open, setOpen] = createSignal(false);
  const [found, setFound] = createSignal<Attachment[] | null>(null);
  const [active, setActive] = createSignal(0);
  // A search still out: the rows shown are for fewer of the words typed and
  // are about to change, which the list tells assistive technology.
  const [busy, setBusy] = createSignal(false);
  let button: HTMLButtonElement | undefined;
  let asked = 0;
  // The search an Enter waits for (0: none).
  let enterFor = 0;
  const search = async (q: string) => {
    const mine = ++asked;
    setBusy(true);
    const rows = await props.find(q).catch(() => []);
    if (mine !== asked || !open()) return;
    setBusy(false);
    // A File found again keeps its row (and what has the pointer or the
    // focus on it) as the words are typed.
    const before = new Map((found() ?? []).map((a) => [a.fileId, a]));
    setFound(rows.map((a) => (before.get(a.fileId)?.title === a.title ? before.get(a.fileId)! : a)));
    setActive(0);
    if (enterFor === mine) {
      enterFor = 0;
      if (found()![0]) choose(found()![0]);
    }
  };
  const close = () => { enterFor = 0; setOpen(false); setFound(null); button?.focus(); };
  const choose = (a: Attachment) => { props.pick(a); close(); };
  const outside = (e: PointerEvent) => { if (!(e.target as Element).closest?.(".oru-attach")) { enterFor = 0; setOpen(false); setFound(null); } };
  document.addEventListener("pointerdown", outside);
  onCleanup(() => document.removeEventListener("pointerdown", outside));
  return (
    <div class="oru-attach">
      <button type="button" ref={button} aria-expanded={open()} aria-haspopup="dialog" disabled={props.disabled} data-attach
        onClick={() => { if (open()) close(); else { setOpen(true); void search(""); } }}>Attach a File</button>
      <Show when={open()}>
        <div class="oru-attach-popup" role="dialog" aria-label="Attach a File">
          <input name="oru-attach-search" type="search" placeholder="Find a File by title" aria-label="Find a File by title"
            aria-controls="oru-attach-found" autocomplete="off" ref={(el) => queueMicrotask(() => el.focus())}
            onInput={(e) => void search(e.currentTarget.value)}
            onKeyDown={(e) => {
              const rows = found() ?? [];
              if (e.key === "Escape") { e.preventDefault(); close(); }
              else if (e.key === "ArrowDown") { e.preventDefault(); setActive(Math.min(rows.length - 1, active() + 1)); }
              else if (e.key === "ArrowUp") { e.preventDefault(); setActive(Math.max(0, active() - 1)); }
              else if (e.key === "Enter") {
                e.preventDefault();
                if (busy()) enterFor = asked;
                else if (rows[active()]) choose(rows[active()]);
              }
            }} />
          <Show when={found()} fallback={<p class="oru-attach-note" role="status">Looking…</p>}>
            <Show when={found()!.length} fallback={<p class="oru-attach-note" role="status">No File with that title.</p>}>
              <ul id="oru-attach-found" role="listbox" aria-label="Files" aria-busy={busy()}>
                <For each={found()!}>
                  {(a, i) => (
                    <li role="option" aria-selected={i() === active()} data-attach-file={a.fileId}
                      onPointerDown={(e) => e.preventDefault()} onClick={() => choose(a)}>{a.title}</li>
                  )}
                </For>
              </ul>
            </Show>
          </Show>
        </div>
      </Show>
    </div>
  );
}
