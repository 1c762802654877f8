// Signing in the PDF reader: the signer's panel (name, typed face or
// drawing, placing, the list of marks, export), the marks drawn over their
// pages (dragged or moved with the arrow keys), and the export of a signed
// copy, flattened and attested before anything is written.
import { For, Show, createEffect, createMemo, createSignal, onCleanup, onMount } from "solid-js";
import { Portal } from "solid-js/web";
import { crypto } from "../../core/engines/crypto";
import { ReaderClient, signingWorker } from "../../core/engines/reader/client";
import type { WorkspaceRuntime } from "../../core/workspace/context";
import { sha256Hex } from "../../core/workspace/digest";
import { SaveQueue, type QueueState } from "./saveQueue";
import {
  FONTS, MARK_SIZE, SIGNED_TITLE, SIGN_TEXT, checkEmbedded, clampMark, drawMark, flattenRequest, refusalText, signatureData,
  signatureId, signatureOf, statementFor, type SignatureMark, type SignedCopyCheck,
} from "./signing";

export interface PageSize {
  width: number;
  height: number;
}

export interface SigningProps {
  runtime: WorkspaceRuntime;
  fileId: string;
  title: string;
  bytes: Uint8Array;
  profileId: string;
  open: boolean;
  current: number;
  pages: number;
  slots: HTMLDivElement[];
  sizes: Record<number, PageSize>;
  sizeOf: (index: number) => Promise<PageSize>;
}

type ExportState = { state: "idle" } | { state: "running" } | { state: "done"; id: string; title: string } | { state: "failed"; text: string };

const NAME_KEY = "fg:reader:signer-name";
const dateText = () => new Intl.DateTimeFormat(undefined, { dateStyle: "long" }).format(new Date());
const look = (m: Pick<SignatureMark, "signatureType" | "name" | "date" | "font" | "image" | "width" | "height">) =>
  JSON.stringify([m.signatureType, m.name, m.date, m.font, m.image, m.width, m.height]);

export function createSigning(props: SigningProps) {
  const reader = props.runtime.services.reader;
  const [marks, setMarks] = createSignal<SignatureMark[]>([]);
  const [pictures, setPictures] = createSignal<Record<string, string>>({});
  const [name, setName] = createSignal(localStorage.getItem(NAME_KEY) ?? "");
  const [style, setStyle] = createSignal<string>("1");
  const [drawing, setDrawing] = createSignal<string>("");
  const [problem, setProblem] = createSignal<string | null>(null);
  const [exported, setExported] = createSignal<ExportState>({ state: "idle" });
  const [saveState, setSaveState] = createSignal<QueueState>("saved");
  const [embedded, setEmbedded] = createSignal<SignedCopyCheck | null>(null);
  const queue = new SaveQueue((st) => setSaveState(st));
  // Marks whose lock failed after an export: locked with the next save.
  let lockDue: string[] = [];
  let gone = false;
  onCleanup(() => { gone = true; });

  const save = (run: () => Promise<unknown>) => {
    const locks = lockDue;
    lockDue = [];
    void queue.add("signature", async () => {
      await run();
      for (const id of locks) await reader.update(props.fileId, id, { locked: true });
    });
  };

  async function picture(m: SignatureMark): Promise<void> {
    const key = look(m);
    if (pictures()[key]) return;
    try {
      const url = await drawMark(m);
      if (!gone) setPictures((p) => ({ ...p, [key]: url }));
    } catch (e) {
      setProblem(e instanceof Error ? e.message : String(e));
    }
  }
  createEffect(() => { for (const m of marks()) void picture(m); });

  onMount(async () => {
    try {
      const list = (await reader.annotations(props.fileId)).map(signatureOf).filter((m): m is SignatureMark => m !== null);
      if (!gone) setMarks(list);
    } catch {
      setProblem(SIGN_TEXT.saveFailed);
    }
    // A signed copy says who signed it, checked over the bytes it signed.
    const checker = new ReaderClient(signingWorker);
    try {
      const found = await checker.readAttestation(props.bytes.slice());
      if (found && !gone) setEmbedded(checkEmbedded(found, (json, expected) => crypto.verifyAttestation(json, expected)));
    } catch {
      /* a PDF the engine cannot read for this is simply not a signed copy */
    } finally {
      checker.dispose();
    }
  });

  async function place(pageIndex: number, at?: { x: number; y: number }): Promise<void> {
    setProblem(null);
    const signer = name().trim();
    if (!signer) { setProblem(SIGN_TEXT.needName); return; }
    if (style() === "drawn" && !drawing()) { setProblem(SIGN_TEXT.needDrawing); return; }
    localStorage.setItem(NAME_KEY, signer);
    const size = await props.sizeOf(pageIndex);
    const centre = at ?? { x: size.width / 2, y: size.height * 0.8 };
    const box = clampMark({ x: centre.x - MARK_SIZE.width / 2, y: centre.y - MARK_SIZE.height / 2, ...MARK_SIZE }, size);
    const mark: SignatureMark = {
      id: signatureId(), pageIndex, ...box, signatureType: style() === "drawn" ? "drawn" : "typed", name: signer, date: dateText(),
      font: style() === "drawn" ? FONTS[0] : FONTS[Number(style()) - 1], image: style() === "drawn" ? drawing() : "", locked: false,
    };
    setMarks((list) => [...list, mark]);
    save(() => reader.create(props.fileId, { id: mark.id, kind: "signature", data: signatureData(mark) }));
  }

  function move(id: string, to: { x: number; y: number }, persist: boolean): void {
    const m = marks().find((x) => x.id === id);
    const size = m && props.sizes[m.pageIndex];
    if (!m || !size || m.locked) return;
    const box = clampMark({ ...m, ...to }, size);
    if (box.x === m.x && box.y === m.y && !persist) return;
    setMarks((list) => list.map((x) => (x.id === id ? { ...x, ...box } : x)));
    if (persist) save(() => reader.update(props.fileId, id, { x: box.x, y: box.y }));
  }

  function remove(id: string): void {
    const m = marks().find((x) => x.id === id);
    if (!m || m.locked) return;
    setMarks((list) => list.filter((x) => x.id !== id));
    save(() => reader.remove(props.fileId, id));
  }

  async function exportCopy(): Promise<void> {
    const list = marks();
    if (!list.length || exported().state === "running") return;
    setExported({ state: "running" });
    setProblem(null);
    try {
      // Every mark as the copy will show it is stored first.
      await queue.flush();
      const keys = props.runtime.signingKeys?.(props.profileId);
      if (!keys) throw new Error(SIGN_TEXT.noKey);
      const drawn = await Promise.all(list.map((m) => drawMark(m)));
      const contentSha256 = await sha256Hex(props.bytes);
      const signer = name().trim() || list[0].name;
      const attestation = crypto.attestSignature(statementFor(props.fileId, contentSha256, signer, list, Date.now()), keys.secretKey);
      const worker = new ReaderClient(signingWorker);
      let bytes: Uint8Array;
      try {
        bytes = await worker.flattenSigned(props.bytes.slice(), flattenRequest(list, drawn, attestation.attestationJson));
      } finally {
        worker.dispose();
      }
      const title = SIGNED_TITLE(props.title);
      const copy = await reader.createSignedCopy(props.fileId, { bytes, title, pages: props.pages || null });
      if (gone) return;
      setExported({ state: "done", id: String(copy.id), title });
      await lock(list.filter((m) => !m.locked).map((m) => m.id));
    } catch (e) {
      if (!gone) setExported({ state: "failed", text: e instanceof Error && e.message === SIGN_TEXT.noKey ? e.message : refusalText(e) });
    }
  }

  async function lock(ids: string[]): Promise<void> {
    const failed: string[] = [];
    for (const id of ids) {
      try {
        await reader.update(props.fileId, id, { locked: true });
        setMarks((list) => list.map((x) => (x.id === id ? { ...x, locked: true } : x)));
      } catch {
        failed.push(id);
      }
    }
    if (failed.length) {
      lockDue = [...lockDue, ...failed];
      setProblem(SIGN_TEXT.lockFailed);
    }
  }

  return { marks, pictures, name, setName, style, setStyle, drawing, setDrawing, problem, exported, saveState, embedded, place, move, remove, exportCopy, queue, look };
}

export type Signing = ReturnType<typeof createSigning>;

// The marks over their pages: each a button showing the mark's picture,
// dragged with the pointer or moved with the arrow keys (Shift: by 10
// points), removed with Delete.
export function SignatureMarks(props: { signing: Signing; slots: HTMLDivElement[]; sizes: Record<number, PageSize> }) {
  const sg = props.signing;
  // By id, so a mark that moves keeps its element (and the keyboard focus).
  const ids = createMemo(() => sg.marks().map((m) => m.id), undefined, { equals: (a, b) => a.join() === b.join() });
  return (
    <For each={ids()}>{(markId) => {
      const m = sg.marks().find((x) => x.id === markId)!;
      const slot = () => props.slots[m.pageIndex];
      const size = () => props.sizes[m.pageIndex];
      let drag: { x: number; y: number; startX: number; startY: number; scale: number; moved: boolean } | null = null;
      const onDown = (e: PointerEvent) => {
        const mark = sg.marks().find((x) => x.id === m.id);
        const s = size();
        if (!mark || mark.locked || !s || e.button !== 0) return;
        const rect = slot()!.getBoundingClientRect();
        drag = { x: e.clientX, y: e.clientY, startX: mark.x, startY: mark.y, scale: s.width / rect.width, moved: false };
        (e.currentTarget as HTMLElement).setPointerCapture(e.pointerId);
        e.preventDefault();
        e.stopPropagation();
      };
      const onMove = (e: PointerEvent) => {
        if (!drag) return;
        drag.moved = true;
        sg.move(m.id, { x: drag.startX + (e.clientX - drag.x) * drag.scale, y: drag.startY + (e.clientY - drag.y) * drag.scale }, false);
      };
      const onUp = () => {
        if (!drag) return;
        const mark = sg.marks().find((x) => x.id === m.id);
        if (drag.moved && mark) sg.move(m.id, { x: mark.x, y: mark.y }, true);
        drag = null;
      };
      const onKey = (e: KeyboardEvent) => {
        const mark = sg.marks().find((x) => x.id === m.id);
        if (!mark) return;
        const step = e.shiftKey ? 10 : 1;
        const by: Record<string, [number, number]> = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] };
        if (by[e.key]) {
          e.preventDefault();
          e.stopPropagation();
          sg.move(m.id, { x: mark.x + by[e.key][0], y: mark.y + by[e.key][1] }, true);
        } else if (e.key === "Delete" || e.key === "Backspace") {
          e.preventDefault();
          e.stopPropagation();
          sg.remove(m.id);
        }
      };
      return (
        <Show when={slot() && size()}>
          <Portal mount={slot()}>
            {(() => {
              const current = createMemo(() => sg.marks().find((x) => x.id === m.id) ?? m);
              return (
                <button type="button" class="reader-sign-mark" data-mark-id={m.id} data-locked={current().locked ? "true" : undefined}
                  aria-label={`${SIGN_TEXT.mark(current().name)}${current().locked ? ` (${SIGN_TEXT.locked})` : ""}`}
                  title={current().locked ? SIGN_TEXT.locked : undefined}
                  style={{
                    left: `${(current().x / size()!.width) * 100}%`, top: `${(current().y / size()!.height) * 100}%`,
                    width: `${(current().width / size()!.width) * 100}%`, height: `${(current().height / size()!.height) * 100}%`,
                  }}
                  onPointerDown={onDown} onPointerMove={onMove} onPointerUp={onUp} onPointerCancel={onUp} onKeyDown={onKey}
                  onClick={(e) => e.stopPropagation()}>
                  <Show when={sg.pictures()[sg.look(current())]}>{(src) => <img src={src()} alt="" draggable={false} />}</Show>
                </button>
              );
            })()}
          </Portal>
        </Show>
      );
    }}</For>
  );
}

// A small pad to draw a signature on; its picture is a PNG data URL.
function DrawPad(props: { value: string; onChange: (url: string) => void }) {
  let canvas: HTMLCanvasElement | undefined;
  let last: { x: number; y: number } | null = null;
  const ink = () => {
    const ctx = canvas?.getContext("2d");
    if (ctx) {
      ctx.lineWidth = 2.5;
      ctx.lineCap = "round";
      ctx.lineJoin = "round";
      ctx.strokeStyle = "#1b2a6b";
    }
    return ctx;
  };
  const at = (e: PointerEvent) => {
    const r = canvas!.getBoundingClientRect();
    return { x: ((e.clientX - r.left) / r.width) * canvas!.width, y: ((e.clientY - r.top) / r.height) * canvas!.height };
  };
  const clear = () => {
    ink()?.clearRect(0, 0, canvas!.width, canvas!.height);
    props.onChange("");
  };
  onMount(() => {
    if (!props.value || !canvas) return;
    const img = new Image();
    img.onload = () => ink()?.drawImage(img, 0, 0);
    img.src = props.value;
  });
  return (
    <div class="reader-sign-pad">
      <canvas ref={canvas} width="480" height="150" role="img" aria-label={SIGN_TEXT.drawHere}
        onPointerDown={(e) => { canvas!.setPointerCapture(e.pointerId); last = at(e); }}
        onPointerMove={(e) => {
          if (!last) return;
          const ctx = ink();
          const p = at(e);
          if (ctx) { ctx.beginPath(); ctx.moveTo(last.x, last.y); ctx.lineTo(p.x, p.y); ctx.stroke(); }
          last = p;
        }}
        onPointerUp={() => { if (last) props.onChange(canvas!.toDataURL("image/png")); last = null; }} />
      <Show when={!props.value}><span class="reader-sign-pad-hint" aria-hidden="true">{SIGN_TEXT.drawHere}</span></Show>
      <button type="button" onClick={clear}>{SIGN_TEXT.clear}</button>
    </div>
  );
}

export function SignPanel(props: { signing: Signing; current: number; pages: number }) {
  const sg = props.signing;
  let nameInput: HTMLInputElement | undefined;
  onMount(() => nameInput?.focus());
  const ex = () => sg.exported();
  return (
    <aside class="reader-panel reader-sign-panel" aria-label={SIGN_TEXT.panel}>
      <h2>{SIGN_TEXT.panel}</h2>
      <label class="reader-field">{SIGN_TEXT.name}
        <input ref={nameInput} name="signer-name" type="text" autocomplete="name" value={sg.name()} onInput={(e) => sg.setName(e.currentTarget.value)} />
      </label>
      <label class="reader-field">{SIGN_TEXT.style}
        <select name="signature-style" value={sg.style()} onChange={(e) => sg.setStyle(e.currentTarget.value)}>
          <For each={["1", "2", "3", "drawn"]}>{(k) => <option value={k}>{SIGN_TEXT.styles[k]}</option>}</For>
        </select>
      </label>
      <Show when={sg.style() !== "drawn"} fallback={<DrawPad value={sg.drawing()} onChange={sg.setDrawing} />}>
        <p class="reader-sign-preview" style={{ "font-family": `"${FONTS[Number(sg.style()) - 1]}", cursive` }} aria-hidden="true">
          {sg.name().trim() || SIGN_TEXT.name}
        </p>
      </Show>
      <button type="button" class="reader-primary" disabled={!props.pages} onClick={() => void sg.place(props.current - 1)}>
        {SIGN_TEXT.place(props.current)}
      </button>
      <p class="reader-muted">{SIGN_TEXT.placeHint}</p>
      <Show when={sg.problem()}><p class="reader-error" role="alert">{sg.problem()}</p></Show>
      <h3>{SIGN_TEXT.marks}</h3>
      <Show when={sg.marks().length} fallback={<p class="reader-muted">{SIGN_TEXT.noMarks}</p>}>
        <ul class="reader-sign-list">
          <For each={sg.marks()}>{(m) => (
            <li data-mark-id={m.id}>
              <span>{SIGN_TEXT.markLabel(m.pageIndex + 1, m.name)}</span>
              <Show when={!m.locked} fallback={<span class="reader-muted">{SIGN_TEXT.locked}</span>}>
                <button type="button" onClick={() => sg.remove(m.id)}>{SIGN_TEXT.remove}</button>
              </Show>
            </li>
          )}</For>
        </ul>
      </Show>
      <Show when={sg.saveState() === "failed"}>
        <p class="reader-error" role="alert">{SIGN_TEXT.saveFailed} <button type="button" onClick={() => void sg.queue.retry()}>Retry</button></p>
      </Show>
      <button type="button" class="reader-primary" disabled={!sg.marks().length || ex().state === "running"} onClick={() => void sg.exportCopy()}>
        {ex().state === "running" ? SIGN_TEXT.exporting : SIGN_TEXT.export}
      </button>
      <div role="status" aria-live="polite">
        <Show when={(() => { const v = ex(); return v.state === "done" ? v : null; })()} keyed>
          {(v) => <p class="reader-sign-done">{SIGN_TEXT.exported(v.title)} <a href={`/reader/${encodeURIComponent(v.id)}`}>{SIGN_TEXT.open}</a></p>}
        </Show>
      </div>
      <Show when={(() => { const v = ex(); return v.state === "failed" ? v : null; })()} keyed>
        {(v) => <p class="reader-error" role="alert">{v.text}</p>}
      </Show>
    </aside>
  );
}

// The banner of a signed copy: who signed it and whether it checks out.
export function SignedBanner(props: { check: SignedCopyCheck }) {
  const when = () => (props.check.signedAt ? new Intl.DateTimeFormat(undefined, { dateStyle: "long", timeStyle: "short" }).format(new Date(props.check.signedAt)) : "");
  return (
    <Show when={props.check.check.valid} fallback={
      <p class="reader-error reader-sign-banner" role="alert" data-verified="false">
        {SIGN_TEXT.notVerified(props.check.check.valid ? "" : props.check.check.message)}
      </p>}>
      <p class="reader-sign-banner" role="status" data-verified="true">{SIGN_TEXT.verified(props.check.name, when())}</p>
    </Show>
  );
}
