// The calendar's scheduling links: the list with each link's status line,
// its address to copy, publishing, revoking, and the link editor.
import { For, Index, Show, createSignal, onCleanup, onMount } from "solid-js";
import type { SchedulingService, StatusLine } from "../../core/data/scheduling";
import type { Coverage, SchedulingLink } from "../../core/store/scheduling";
import { confirmInApp } from "../../ui/ConfirmDialog";
import {
  BLOCK_BUSY, BLOCK_BUSY_HINT, BUFFERS, DAY_LIMITS, LENGTHS, NOTICES, NO_HOURS, SPACINGS, VIDEO_ROOM, WEEKDAYS,
  formOfLink, inputOfForm, linkError, minutesText, newLinkForm, zones, type LinkForm,
} from "./linkForm";

type Shown = { link: SchedulingLink; status: StatusLine & { coverage: Coverage | null } };

export function SchedulingPanel(props: { service: SchedulingService; zone: string; close(): void }) {
  const [items, setItems] = createSignal<Shown[] | null>(null);
  const [editing, setEditing] = createSignal<{ link: SchedulingLink | null } | null>(null);
  const [message, setMessage] = createSignal<string | null>(null);
  const [copied, setCopied] = createSignal<string | null>(null);
  const [failed, setFailed] = createSignal(false);

  async function load() {
    try {
      const links = await props.service.links();
      setItems(await Promise.all(links.map(async (link) => ({ link, status: await props.service.status(link.id) }))));
      setFailed(false);
    } catch {
      setFailed(true);
    }
  }
  onMount(() => {
    void load();
    onCleanup(props.service.subscribe(() => void load()));
  });

  async function act(work: () => Promise<unknown>, failure: string) {
    setMessage(null);
    try {
      await work();
    } catch (e) {
      setMessage(e instanceof Error && e.message && !/^[a-z_]+(:|$)/.test(e.message) ? e.message : failure);
    }
    await load();
  }

  async function copy(link: SchedulingLink) {
    const address = props.service.address(link);
    try {
      await navigator.clipboard.writeText(address);
      setCopied(link.id);
      setTimeout(() => setCopied(null), 2000);
    } catch {
      setMessage("Copying isn’t allowed here. Select the address and copy it.");
    }
  }

  return (
    <aside class="cal-side cal-scheduling" aria-label="Scheduling links" data-scheduling-panel>
      <div class="cal-side-head">
        <h2>Scheduling links</h2>
        <button type="button" class="cal-link" onClick={() => props.close()} aria-label="Close scheduling links">Close</button>
      </div>
      <p class="cal-muted">People open a link to book a time you’re free. Only you and the people you give the link to can see your times.</p>
      <button type="button" class="primary" data-new-link onClick={() => setEditing({ link: null })}>New link</button>
      <Show when={message()}><p class="cal-hint" role="alert" data-scheduling-message>{message()}</p></Show>
      <Show when={!failed()} fallback={<p class="cal-hint" role="alert">The links couldn’t be read. <button type="button" class="cal-link" onClick={() => void load()}>Try again</button></p>}>
        <Show when={items()} fallback={<p class="cal-muted" aria-live="polite">Loading links…</p>}>
          <Show when={items()!.length} fallback={<p class="cal-muted" data-no-links>No scheduling links yet.</p>}>
            <ul class="cal-links">
              <For each={items()}>{({ link, status }) => (
                <li class="cal-link-item" data-link={link.id} data-link-name={link.name}>
                  <strong>{link.name}</strong>
                  <span class="cal-muted">{minutesText(link.durationMinutes)} · {link.timezone}</span>
                  <span class={`cal-link-status cal-tone-${status.tone}`} data-link-status>
                    {status.text}<Show when={status.age}> · {status.age}</Show>
                  </span>
                  <Show when={status.coverage && status.coverage.state !== "unpublished" && status.coverage.state !== "revoked"}>
                    <span class="cal-muted" data-link-coverage>Times for the next {status.coverage!.coveredDays} of {link.horizonDays} days</span>
                  </Show>
                  <Show when={!link.revokedAt}>
                    <input class="cal-link-address" readOnly value={props.service.address(link)} aria-label={`Address of ${link.name}`}
                      data-link-address onFocus={(e) => e.currentTarget.select()} />
                    <div class="cal-link-actions">
                      <button type="button" data-copy-link onClick={() => void copy(link)}>{copied() === link.id ? "Copied" : "Copy link"}</button>
                      <button type="button" data-publish-link onClick={() => void act(() => props.service.publish(link.id), "Couldn’t publish availability")}>Publish now</button>
                      <button type="button" data-edit-link onClick={() => setEditing({ link })}>Edit</button>
                      <button type="button" class="cal-danger" data-revoke-link
                        onClick={() => void confirmInApp("Revoke this link? It stops working for everyone who has it, and bookings already made stay on your calendar.", "Revoke", { subject: link.name })
                          .then((ok) => { if (ok) void act(() => props.service.revoke(link.id), "The link couldn’t be revoked."); })}>
                        Revoke
                      </button>
                    </div>
                  </Show>
                </li>
              )}</For>
            </ul>
          </Show>
        </Show>
      </Show>
      <Show when={editing()} keyed>
        {(e) => <LinkEditor link={e.link} zone={props.zone} close={() => setEditing(null)}
          save={async (f) => {
            const saved = await props.service.save(inputOfForm(f), e.link?.id ?? null);
            setEditing(null);
            await act(() => props.service.publish(saved.id), "Couldn’t publish availability");
          }} />}
      </Show>
    </aside>
  );
}

function LinkEditor(props: { link: SchedulingLink | null; zone: string; close(): void; save(f: LinkForm): Promise<void> }) {
  const [f, setF] = createSignal<LinkForm>(props.link ? formOfLink(props.link) : newLinkForm(props.zone));
  const [error, setError] = createSignal<string | null>(null);
  const [busy, setBusy] = createSignal(false);
  const up = (p: Partial<LinkForm>) => setF({ ...f(), ...p });
  const day = (i: number, p: Partial<LinkForm["days"][number]>) => up({ days: f().days.map((d, k) => (k === i ? { ...d, ...p } : d)) });
  const num = (v: string) => Number(v);
  async function submit(e: SubmitEvent) {
    e.preventDefault();
    if (!f().name.trim()) { setError("Give the link a name."); return; }
    setBusy(true);
    setError(null);
    try { await props.save(f()); } catch (err) { setError(linkError(err)); } finally { setBusy(false); }
  }
  const onKey = (e: KeyboardEvent) => { if (e.key === "Escape") props.close(); };
  return (
    <div class="workspace-overlay cal-backdrop" onClick={(e) => { if (e.target === e.currentTarget) props.close(); }} onKeyDown={onKey}>
      <form class="cal-dialog cal-link-editor" role="dialog" aria-modal="true" aria-labelledby="cal-link-heading" onSubmit={submit} data-link-editor>
        <h2 id="cal-link-heading">{props.link ? "Edit scheduling link" : "New scheduling link"}</h2>
        <label class="cal-field"><span>Name</span>
          <input name="linkName" value={f().name} maxLength={200} autofocus onInput={(e) => up({ name: e.currentTarget.value })} /></label>
        <div class="cal-row">
          <label class="cal-field"><span>Length</span>
            <select name="duration" value={f().durationMinutes} onChange={(e) => up({ durationMinutes: num(e.currentTarget.value) })}>
              <For each={LENGTHS}>{(n) => <option value={n}>{minutesText(n)}</option>}</For>
            </select></label>
          <label class="cal-field"><span>Time zone</span>
            <select name="timezone" value={f().timezone} onChange={(e) => up({ timezone: e.currentTarget.value })}>
              <For each={zones(f().timezone)}>{(z) => <option value={z}>{z}</option>}</For>
            </select></label>
        </div>
        <fieldset class="cal-hours">
          <legend>Hours</legend>
          <Index each={f().days}>{(d, i) => (
            <div class="cal-hours-row" data-weekday-hours={i}>
              <label class="cal-check"><input type="checkbox" checked={d().on} onChange={(e) => day(i, { on: e.currentTarget.checked })} /> {WEEKDAYS[i]}</label>
              <Show when={d().on} fallback={<span class="cal-muted" data-no-hours>{NO_HOURS}</span>}>
                <input type="time" aria-label={`${WEEKDAYS[i]} from`} value={d().start} onChange={(e) => day(i, { start: e.currentTarget.value })} />
                <span aria-hidden="true">–</span>
                <input type="time" aria-label={`${WEEKDAYS[i]} until`} value={d().end} onChange={(e) => day(i, { end: e.currentTarget.value })} />
              </Show>
            </div>
          )}</Index>
        </fieldset>
        <div class="cal-row">
          <label class="cal-field"><span>Start times every</span>
            <select name="spacing" value={f().spacingMinutes} onChange={(e) => up({ spacingMinutes: num(e.currentTarget.value) })}>
              <For each={SPACINGS}>{(n) => <option value={n}>{minutesText(n)}</option>}</For>
            </select></label>
          <label class="cal-field"><span>Buffer before</span>
            <select name="bufferBefore" value={f().bufferBeforeMinutes} onChange={(e) => up({ bufferBeforeMinutes: num(e.currentTarget.value) })}>
              <For each={BUFFERS}>{(n) => <option value={n}>{n ? minutesText(n) : "None"}</option>}</For>
            </select></label>
          <label class="cal-field"><span>Buffer after</span>
            <select name="bufferAfter" value={f().bufferAfterMinutes} onChange={(e) => up({ bufferAfterMinutes: num(e.currentTarget.value) })}>
              <For each={BUFFERS}>{(n) => <option value={n}>{n ? minutesText(n) : "None"}</option>}</For>
            </select></label>
        </div>
        <div class="cal-row">
          <label class="cal-field"><span>Minimum notice</span>
            <select name="notice" value={f().noticeMinutes} onChange={(e) => up({ noticeMinutes: num(e.currentTarget.value) })}>
              <For each={NOTICES}>{([n, t]) => <option value={n}>{t}</option>}</For>
            </select></label>
          <label class="cal-field"><span>Bookable up to (days ahead)</span>
            <input name="horizon" type="number" min="1" max="365" value={f().horizonDays} onInput={(e) => up({ horizonDays: num(e.currentTarget.value) })} /></label>
          <label class="cal-field"><span>Bookings per day</span>
            <select name="perDay" value={f().perDayLimit ?? ""} onChange={(e) => up({ perDayLimit: e.currentTarget.value ? num(e.currentTarget.value) : null })}>
              <option value="">No limit</option>
              <For each={DAY_LIMITS}>{(n) => <option value={n}>{n}</option>}</For>
            </select></label>
        </div>
        <label class="cal-check"><input type="checkbox" name="blockBusy" checked={f().blockBusy} onChange={(e) => up({ blockBusy: e.currentTarget.checked })} /> {BLOCK_BUSY}</label>
        <p class="cal-muted cal-indent">{BLOCK_BUSY_HINT}</p>
        <label class="cal-check"><input type="checkbox" name="videoRoom" checked={f().videoRoom} aria-describedby="cal-room-note"
          onChange={(e) => up({ videoRoom: e.currentTarget.checked })} /> Include a video room</label>
        <p class="cal-muted cal-indent" id="cal-room-note">{VIDEO_ROOM}</p>
        <Show when={error()}><p class="cal-hint" role="alert" data-link-error>{error()}</p></Show>
        <div class="cal-actions">
          <button type="button" onClick={() => props.close()}>Cancel</button>
          <button type="submit" class="primary" disabled={busy()} data-save-link>{busy() ? "Saving…" : props.link ? "Save and publish" : "Create and publish"}</button>
        </div>
      </form>
    </div>
  );
}
