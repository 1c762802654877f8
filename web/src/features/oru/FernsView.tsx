// The Ferns screen: the assistant's named personas with their schedules,
// the three steps of making one, each Fern's menu, and opening its chat.
// Like the Oru screen, it opens only where the assistant can run.
import { For, Show, createSignal, onMount, useContext } from "solid-js";
import { WorkspaceContext } from "../../core/workspace/context";
import { navigate } from "../../core/router/location";
import type { RouteViewProps } from "../../core/router/routes";
import type { FernRecord } from "../../core/data/oru/records";
import { FERN_TEXTS, deleteText, type FernService } from "../../core/data/oru/ferns";
import { confirmInApp } from "../../ui/ConfirmDialog";
import { openOru, type OpenedOru } from "./runtime";
import { scheduleLabel } from "./schedule";
import ScheduleForm from "./ScheduleForm";
import "./oru.css";

export const COLORS = ["red", "orange", "yellow", "green", "teal", "blue", "indigo", "purple", "pink", "brown"] as const;
const STEPS = ["Step 1 of 3 · Name", "Step 2 of 3 · Colour", "Step 3 of 3 · Role"];
export const OPEN_BUSY = "Oru is still working in another conversation. Stop that request first.";
export const OPEN_FAILED = "Could not open this Fern’s chat.";

type Editing = { id: string; field: "name" | "role" | "color" | "schedule" } | null;

export default function FernsView(props: RouteViewProps) {
  const runtime = useContext(WorkspaceContext);
  const [svc, setSvc] = createSignal<FernService | null>(null);
  const [oru, setOru] = createSignal<OpenedOru | null>(null);
  const [list, setList] = createSignal<FernRecord[]>([]);
  const [hiddenCount, setHiddenCount] = createSignal(0);
  const [showHidden, setShowHidden] = createSignal(false);
  const [error, setError] = createSignal<string | null>(null);
  const [making, setMaking] = createSignal<{ step: number; name: string; color: string; role: string; busy: boolean } | null>(null);
  const [menu, setMenu] = createSignal<string | null>(null);
  const [editing, setEditing] = createSignal<Editing>(null);

  const reload = async () => {
    const s = svc();
    if (!s) return;
    setList(await s.list({ hidden: showHidden() }));
    setHiddenCount(await s.hiddenCount());
  };
  // The screen opens Oru once; New Fern pressed while it still opens waits
  // for it instead of reading a provider that is not there yet.
  let opening: Promise<void> = Promise.resolve();
  onMount(() => {
    opening = (async () => {
      const o = runtime ? await openOru(runtime).catch(() => null) : null;
      const f = o ? await runtime!.services.oru.ferns().catch(() => null) : null;
      if (!o || !f) {
        navigate("/", { replace: true });
        return;
      }
      setOru(o);
      setSvc(f);
      await o.service.refresh();
      await reload();
    })();
  });

  const act = async (work: () => Promise<unknown>) => {
    setError(null);
    try {
      await work();
      await reload();
      return true;
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
      return false;
    }
  };
  const startMaking = async () => {
    await opening;
    const service = oru()?.service;
    if (!service) return;
    if (!service.snapshot().loaded) await service.refresh();
    if (!service.snapshot().setup) { setError(FERN_TEXTS.noProvider); return; }
    setMaking({ step: 0, name: "", color: "blue", role: "", busy: false });
  };
  const finish = async () => {
    const m = making()!;
    setMaking({ ...m, busy: true });
    const ok = await act(() => svc()!.create({ name: m.name, color: m.color, role: m.role }));
    setMaking(ok ? null : { ...m, busy: false });
  };
  const open = async (f: FernRecord) => {
    const service = oru()!.service;
    const st = service.snapshot();
    if (st.runningId && st.runningId !== f.conversationId) { setError(OPEN_BUSY); return; }
    if (await service.select(f.conversationId)) navigate(`/oru/${encodeURIComponent(f.conversationId)}`);
    else setError(OPEN_FAILED);
  };
  const remove = async (f: FernRecord) => {
    setMenu(null);
    if (await confirmInApp(deleteText(f.name), "Delete Fern", { subject: f.name })) await act(() => svc()!.remove(f.id));
  };

  return (
    <section class="ferns-view" data-view={props.view}>
      <header class="ferns-head">
        <h1>{props.name}</h1>
        <button type="button" class="primary" onClick={() => void startMaking()} data-new-fern>New Fern</button>
      </header>
      <Show when={error() && !making()}><p class="oru-alert" role="alert">{error()}</p></Show>
      <Show when={svc()} fallback={<p class="oru-loading" role="status">Loading Ferns…</p>}>
        <Show when={list().length} fallback={<p class="oru-empty">No Ferns yet. A Fern is Oru with a name, a colour and a role of its own.</p>}>
          <ul class="ferns-list">
            <For each={list()}>
              {(f) => (
                <li data-fern-id={f.id} data-color={f.color} data-pinned={f.pinned ? "true" : undefined}>
                  <span class="fern-dot" aria-hidden="true" />
                  <div class="fern-main">
                    <Show when={editing()?.id === f.id && (editing()?.field === "name" || editing()?.field === "role")} fallback={
                      <button type="button" class="fern-name" onClick={() => void open(f)}>{f.name}</button>
                    }>
                      <form class="oru-rename" onSubmit={async (e) => {
                        e.preventDefault();
                        const v = (e.currentTarget.elements.namedItem("value") as HTMLInputElement | HTMLTextAreaElement).value;
                        if (await act(() => svc()!.update(f.id, editing()!.field === "name" ? { name: v } : { role: v }))) setEditing(null);
                      }}>
                        <Show when={editing()?.field === "name"} fallback={<textarea name="value" aria-label="Role" maxLength={2000}>{f.role}</textarea>}>
                          <input name="value" aria-label="Name" value={f.name} maxLength={40} />
                        </Show>
                        <button type="submit">Save</button>
                        <button type="button" onClick={() => setEditing(null)}>Cancel</button>
                      </form>
                    </Show>
                    <span class="fern-role">{f.role || "No role yet."}</span>
                    <Show when={scheduleLabel(f)}><span class="fern-schedule" data-schedule>{scheduleLabel(f)}</span></Show>
                    <Show when={editing()?.id === f.id && editing()?.field === "schedule"}>
                      <ScheduleForm schedule={f.schedule} onCancel={() => setEditing(null)}
                        onSave={async (schedule) => { if (await act(() => svc()!.update(f.id, { schedule }))) setEditing(null); }} />
                    </Show>
                    <Show when={editing()?.id === f.id && editing()?.field === "color"}>
                      <div class="fern-colors" role="radiogroup" aria-label="Colour">
                        <For each={COLORS}>{(c) => (
                          <button type="button" role="radio" aria-checked={f.color === c} data-color={c} aria-label={c}
                            onClick={async () => { if (await act(() => svc()!.update(f.id, { color: c }))) setEditing(null); }} />
                        )}</For>
                      </div>
                    </Show>
                  </div>
                  <div class="fern-menu">
                    <button type="button" aria-haspopup="menu" aria-expanded={menu() === f.id} aria-label={`${f.name} menu`}
                      onClick={() => setMenu(menu() === f.id ? null : f.id)}>⋯</button>
                    <Show when={menu() === f.id}>
                      <div role="menu" onClick={() => setMenu(null)}>
                        <button role="menuitem" type="button" onClick={() => setEditing({ id: f.id, field: "name" })}>Rename</button>
                        <button role="menuitem" type="button" onClick={() => setEditing({ id: f.id, field: "color" })}>Change colour</button>
                        <button role="menuitem" type="button" onClick={() => setEditing({ id: f.id, field: "role" })}>Edit role</button>
                        <button role="menuitem" type="button" onClick={() => setEditing({ id: f.id, field: "schedule" })}>Schedule…</button>
                        <button role="menuitem" type="button" onClick={() => void act(() => svc()!.update(f.id, { pinned: !f.pinned }))}>{f.pinned ? "Unpin" : "Pin to top"}</button>
                        <button role="menuitem" type="button" onClick={() => void act(() => svc()!.update(f.id, { paused: !f.paused }))}>{f.paused ? "Resume" : "Pause"}</button>
                        <button role="menuitem" type="button" onClick={() => void act(() => svc()!.update(f.id, { hidden: !f.hidden }))}>{f.hidden ? "Show in list" : "Hide from list"}</button>
                        <button role="menuitem" type="button" onClick={() => void remove(f)}>Delete Fern…</button>
                      </div>
                    </Show>
                  </div>
                </li>
              )}
            </For>
          </ul>
        </Show>
        <Show when={hiddenCount() && !showHidden()}>
          <button type="button" onClick={() => { setShowHidden(true); void reload(); }}>Show hidden Ferns ({hiddenCount()})</button>
        </Show>
      </Show>
      <Show when={making()}>
        <div class="ferns-backdrop">
          <form class="ferns-dialog" role="dialog" aria-modal="true" aria-labelledby="fern-step" onSubmit={(e) => {
            e.preventDefault();
            const m = making()!;
            if (m.step < 2) setMaking({ ...m, step: m.step + 1 });
            else void finish();
          }}>
            <h2 id="fern-step">{STEPS[making()!.step]}</h2>
            <Show when={making()!.step === 0}>
              <input name="fern-name" aria-label="Name" value={making()!.name} maxLength={40} ref={(el) => queueMicrotask(() => el.focus())}
                onInput={(e) => setMaking({ ...making()!, name: e.currentTarget.value })} />
            </Show>
            <Show when={making()!.step === 1}>
              <div class="fern-colors" role="radiogroup" aria-label="Colour">
                <For each={COLORS}>{(c) => (
                  <button type="button" role="radio" aria-checked={making()!.color === c} data-color={c} aria-label={c}
                    onClick={() => setMaking({ ...making()!, color: c })} />
                )}</For>
              </div>
            </Show>
            <Show when={making()!.step === 2}>
              <textarea name="fern-role" aria-label="Role" value={making()!.role} maxLength={2000}
                onInput={(e) => setMaking({ ...making()!, role: e.currentTarget.value })} />
            </Show>
            <Show when={error()}><p class="oru-alert" role="alert">{error()}</p></Show>
            <div class="ferns-actions">
              <button type="button" onClick={() => { setMaking(null); setError(null); }}>Cancel</button>
              <Show when={making()!.step > 0}><button type="button" onClick={() => setMaking({ ...making()!, step: making()!.step - 1 })}>Back</button></Show>
              <button type="submit" class="primary" disabled={making()!.busy || (making()!.step === 0 && !making()!.name.trim())}>
                {making()!.step < 2 ? "Next" : "Make Fern"}
              </button>
            </div>
          </form>
        </div>
      </Show>
    </section>
  );
}
