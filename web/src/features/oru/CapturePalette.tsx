// Quick capture (", c" anywhere): a line typed once becomes a new event, a
// task or a note, or goes to Oru as a question. Enter makes a task; the
// other choices are buttons, reached with Tab. Escape closes and gives the
// focus back to where it was.
import { Show, createSignal, onCleanup, useContext } from "solid-js";
import { WorkspaceContext } from "../../core/workspace/context";
import { ORU_CAPTURE_EVENT } from "../../core/events";
import { navigate } from "../../core/router/location";
import { noticeInApp } from "../../ui/Notice";
import { captureEventTimes, parseCapture } from "./capture";
import { openOru } from "./runtime";

export const CAPTURE_TEXTS = {
  title: "Quick capture",
  placeholder: "Dentist tomorrow at 3pm, buy compost, an idea…",
  event: "New Event", task: "New Task", note: "New Note", ask: "Ask Oru instead",
  taskAdded: (title: string, day: string | null) => `Task added: “${title}”${day ? `, due ${day}` : ""}.`,
  eventAdded: (title: string, when: string) => `Event added: “${title}”, ${when}.`,
  failed: (reason: string) => `That could not be saved: ${reason}`,
} as const;

const PROFILE = "human";

function whenText(t: { startTime: string; allDay: boolean }): string {
  if (t.allDay) {
    const [y, m, d] = t.startTime.split("-").map(Number);
    return new Date(y, m - 1, d).toLocaleDateString(undefined, { weekday: "long", month: "long", day: "numeric" });
  }
  return new Date(t.startTime).toLocaleString(undefined, { weekday: "long", month: "long", day: "numeric", hour: "numeric", minute: "2-digit" });
}

export default function CapturePalette() {
  const runtime = useContext(WorkspaceContext);
  const [open, setOpen] = createSignal(false);
  const [line, setLine] = createSignal("");
  const [busy, setBusy] = createSignal(false);
  const [error, setError] = createSignal<string | null>(null);
  let returnFocus: HTMLElement | null = null;

  const show = () => {
    if (!runtime) return;
    returnFocus = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    setLine("");
    setError(null);
    setOpen(true);
  };
  const close = () => {
    setOpen(false);
    returnFocus?.focus?.();
  };
  window.addEventListener(ORU_CAPTURE_EVENT, show);
  onCleanup(() => window.removeEventListener(ORU_CAPTURE_EVENT, show));

  const run = async (what: "event" | "task" | "note" | "ask") => {
    const text = line().trim();
    if (!text || busy() || !runtime) return;
    setBusy(true);
    setError(null);
    try {
      const s = runtime.services;
      const now = new Date();
      if (what === "task") {
        const c = parseCapture(text, now);
        await s.tasks.create({ title: c.title, dueDate: c.day, profileId: PROFILE });
        noticeInApp(CAPTURE_TEXTS.taskAdded(c.title, c.day));
      } else if (what === "event") {
        const c = parseCapture(text, now);
        const times = captureEventTimes(c, now);
        await s.planning.events.create({ title: c.title, ...times, profileId: PROFILE });
        noticeInApp(CAPTURE_TEXTS.eventAdded(c.title, whenText(times)));
      } else if (what === "note") {
        const made = await s.files.create({ title: "", content: text, format: "markdown", profileId: PROFILE });
        setOpen(false);
        navigate(`/notes/${encodeURIComponent(String(made.id))}`);
        return;
      } else {
        // A question for Oru goes into a new conversation; if it cannot be
        // sent (no provider, Oru busy) it waits in the composer there.
        const { service } = await openOru(runtime);
        if (!service.snapshot().loaded) await service.refresh();
        setOpen(false);
        navigate("/oru");
        if (service.startDraft()) {
          service.setDraft(null, text);
          void service.send(text);
        } else service.setDraft(null, text);
        return;
      }
      setOpen(false);
      returnFocus?.focus?.();
    } catch (e) {
      setError(CAPTURE_TEXTS.failed(e instanceof Error ? e.message : String(e)));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Show when={open()}>
      <div class="oru-capture-backdrop" onPointerDown={(e) => { if (e.target === e.currentTarget) close(); }}>
        <form class="oru-capture" role="dialog" aria-modal="true" aria-labelledby="oru-capture-title" data-capture
          onSubmit={(e) => { e.preventDefault(); void run("task"); }}
          onKeyDown={(e) => { if (e.key === "Escape") { e.preventDefault(); close(); } }}>
          <h2 id="oru-capture-title">{CAPTURE_TEXTS.title}</h2>
          <input name="capture" aria-label={CAPTURE_TEXTS.title} placeholder={CAPTURE_TEXTS.placeholder} autocomplete="off"
            value={line()} onInput={(e) => setLine(e.currentTarget.value)} ref={(el) => queueMicrotask(() => el.focus())} />
          <Show when={error()}><p class="oru-capture-error" role="alert">{error()}</p></Show>
          <div class="oru-capture-actions">
            <button type="button" disabled={!line().trim() || busy()} onClick={() => void run("event")} data-capture-as="event">{CAPTURE_TEXTS.event}</button>
            <button type="submit" class="primary" disabled={!line().trim() || busy()} data-capture-as="task">{CAPTURE_TEXTS.task}</button>
            <button type="button" disabled={!line().trim() || busy()} onClick={() => void run("note")} data-capture-as="note">{CAPTURE_TEXTS.note}</button>
            <Show when={runtime?.services.oru}>
              <button type="button" disabled={!line().trim() || busy()} onClick={() => void run("ask")} data-capture-as="ask">{CAPTURE_TEXTS.ask}</button>
            </Show>
          </div>
        </form>
      </div>
    </Show>
  );
}
