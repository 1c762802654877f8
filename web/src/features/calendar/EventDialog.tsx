// The event form in a dialog: title, times, zone, repeat, reminder, place,
// notes, tags, meeting link and participants (those added are invited by
// the chosen channels when saving).
import { For, Show, createSignal, onCleanup, onMount } from "solid-js";
import { WEEKDAYS, type Weekday } from "../../core/planning/rule";
import type { TagRecord } from "../../core/model/records";
import { platform } from "../../platform/platform";
import type { NotificationPermission } from "../../platform/bridge/notifications";
import { NO_EMAIL, sendLabel, type Channel } from "../../core/sharing/invitations";
import type { InviteRow } from "./sharedCalendars";
import { ALL_DAY_REMINDERS, TIMED_REMINDERS, keepEndAfterStart, reminderFor, weekdayOfDay, type EventForm, type Repeat } from "./form";

export const REMINDER_NOTE: Record<NotificationPermission, string> = {
  granted: "The reminder shows while Ferngrove is open.",
  prompt: "Reminders show while Ferngrove is open, once notifications are allowed.",
  denied: "Notifications are turned off for Ferngrove, so this reminder will not show.",
  unavailable: "This device cannot show Ferngrove's notifications, so this reminder will not show.",
};

const DAY_NAMES: Record<Weekday, string> = { MO: "Mon", TU: "Tue", WE: "Wed", TH: "Thu", FR: "Fri", SA: "Sat", SU: "Sun" };

function zones(current: string): string[] {
  const intl = Intl as unknown as { supportedValuesOf?: (k: string) => string[] };
  const all = intl.supportedValuesOf?.("timeZone") ?? [];
  return all.includes(current) ? all : [current, ...all];
}

export function EventDialog(props: {
  heading: string;
  initial: EventForm;
  tags: TagRecord[];
  busy: boolean;
  error: string | null;
  canDelete: boolean;
  // The calendars the event may go to; the choice shows when there is more than one.
  calendars?: { id: string; name: string }[];
  // People who can take part (none: the form has no participants), those
  // in it when it opened, and the calendars whose events have none.
  people?: InviteRow[];
  initialParticipants?: string[];
  sharedSources?: string[];
  save(f: EventForm, channels: Channel[]): void;
  remove(): void;
  close(): void;
}) {
  const [f, setF] = createSignal<EventForm>(props.initial);
  const [nudge, setNudge] = createSignal(false);
  // Whether reminders can show here; they show only while Ferngrove runs.
  const [permission, setPermission] = createSignal<NotificationPermission>("granted");
  void platform.notifications.checkPermission().then(setPermission, () => setPermission("unavailable"));
  let title: HTMLInputElement | undefined;
  const set = (patch: Partial<EventForm>, keep = true) => setF((prev) => (keep ? keepEndAfterStart({ ...prev, ...patch }) : { ...prev, ...patch }));
  const onKey = (e: KeyboardEvent) => { if (e.key === "Escape") { e.preventDefault(); props.close(); } };
  onMount(() => { title?.focus(); window.addEventListener("keydown", onKey); });
  onCleanup(() => window.removeEventListener("keydown", onKey));

  // Invitations go to the people added now, by the channels they can take.
  const [byMessage, setByMessage] = createSignal(true);
  const [byEmail, setByEmail] = createSignal(true);
  const withPeople = () => !!props.people && !(props.sharedSources ?? []).includes(f().sourceId);
  const added = () => (withPeople() ? (props.people ?? []).filter((r) => f().participants.includes(r.id) && !(props.initialParticipants ?? []).includes(r.id)) : []);
  const canMessage = () => added().some((r) => r.fingerprint);
  const canEmail = () => added().some((r) => r.email);
  const channels = (): Channel[] => [...(byMessage() && canMessage() ? ["message" as const] : []), ...(byEmail() && canEmail() ? ["email" as const] : [])];
  const togglePerson = (id: string, on: boolean) =>
    set({ participants: on ? [...f().participants, id] : f().participants.filter((x) => x !== id) }, false);

  const submitWith = (e: Event | null, chosen: Channel[]) => {
    e?.preventDefault();
    if (!f().title.trim()) {
      setNudge(true);
      title?.focus();
      return;
    }
    props.save({ ...f(), participants: withPeople() ? f().participants : [], reminder: reminderFor(f().allDay, f().reminder) }, chosen);
  };
  const submit = (e: Event) => submitWith(e, channels());
  const toggleDay = (d: Weekday) => set({ byDay: f().byDay.includes(d) ? f().byDay.filter((x) => x !== d) : [...f().byDay, d] }, false);
  const setRepeat = (repeat: Repeat) => set({ repeat, byDay: repeat === "weekly" && !f().byDay.length ? [weekdayOfDay(f().startDay)] : f().byDay }, false);

  return (
    <div class="workspace-overlay cal-backdrop" onClick={(e) => { if (e.target === e.currentTarget) props.close(); }}>
      <form class="cal-dialog" role="dialog" aria-modal="true" aria-labelledby="cal-form-heading" onSubmit={submit} data-event-form>
        <h2 id="cal-form-heading">{props.heading}</h2>
        <label class="cal-field">
          <span>Title</span>
          <input ref={title} name="title" value={f().title} aria-invalid={nudge() && !f().title.trim()} placeholder="Add a title"
            onInput={(e) => set({ title: e.currentTarget.value }, false)} />
        </label>
        <Show when={nudge() && !f().title.trim()}><p class="cal-hint" role="alert">Add a title to save the event.</p></Show>
        <Show when={(props.calendars?.length ?? 0) > 1}>
          <label class="cal-field"><span>Calendar</span>
            <select name="sourceId" value={f().sourceId} onChange={(e) => set({ sourceId: e.currentTarget.value }, false)}>
              <For each={props.calendars}>{(c) => <option value={c.id} selected={c.id === f().sourceId}>{c.name}</option>}</For>
            </select></label>
        </Show>
        <label class="cal-check"><input type="checkbox" name="allDay" checked={f().allDay}
          onChange={(e) => set({ allDay: e.currentTarget.checked, reminder: reminderFor(e.currentTarget.checked, f().reminder) })} /> All day</label>
        <div class="cal-row">
          <label class="cal-field"><span>Starts</span>
            <input type="date" name="startDay" value={f().startDay} required onChange={(e) => set({ startDay: e.currentTarget.value })} /></label>
          <Show when={!f().allDay}>
            <label class="cal-field"><span class="cal-sr">Start time</span>
              <input type="time" name="startClock" value={f().startClock} required onChange={(e) => set({ startClock: e.currentTarget.value })} /></label>
          </Show>
        </div>
        <div class="cal-row">
          <label class="cal-field"><span>Ends</span>
            <input type="date" name="endDay" value={f().endDay} required onChange={(e) => set({ endDay: e.currentTarget.value })} /></label>
          <Show when={!f().allDay}>
            <label class="cal-field"><span class="cal-sr">End time</span>
              <input type="time" name="endClock" value={f().endClock} required onChange={(e) => set({ endClock: e.currentTarget.value })} /></label>
          </Show>
        </div>
        <Show when={!f().allDay}>
          <label class="cal-field"><span>Time zone</span>
            <select name="timezone" value={f().timezone} onChange={(e) => set({ timezone: e.currentTarget.value }, false)}>
              <For each={zones(f().timezone)}>{(z) => <option value={z} selected={z === f().timezone}>{z}</option>}</For>
            </select></label>
        </Show>
        <div class="cal-row">
          <label class="cal-field"><span>Repeat</span>
            <select name="repeat" value={f().repeat} onChange={(e) => setRepeat(e.currentTarget.value as Repeat)}>
              <option value="none">Does not repeat</option><option value="daily">Daily</option><option value="weekly">Weekly</option>
              <option value="monthly">Monthly</option><option value="yearly">Yearly</option>
            </select></label>
          <Show when={f().repeat !== "none"}>
            <label class="cal-field"><span>Every</span>
              <input type="number" name="interval" min="1" value={f().interval} onInput={(e) => set({ interval: Number(e.currentTarget.value) || 1 }, false)} /></label>
          </Show>
        </div>
        <Show when={f().repeat === "weekly"}>
          <fieldset class="cal-weekdays"><legend>On</legend>
            <For each={[...WEEKDAYS]}>{(d) => (
              <button type="button" aria-pressed={f().byDay.includes(d)} data-weekday={d} onClick={() => toggleDay(d)}>{DAY_NAMES[d]}</button>
            )}</For>
          </fieldset>
        </Show>
        <Show when={f().repeat !== "none"}>
          <div class="cal-row">
            <label class="cal-field"><span>Ends</span>
              <select name="end" value={f().end} onChange={(e) => set({ end: e.currentTarget.value as EventForm["end"] }, false)}>
                <option value="never">Never</option><option value="count">After a number of times</option><option value="until">On a date</option>
              </select></label>
            <Show when={f().end === "count"}>
              <label class="cal-field"><span>Times</span>
                <input type="number" name="count" min="1" value={f().count} onInput={(e) => set({ count: Number(e.currentTarget.value) || 1 }, false)} /></label>
            </Show>
            <Show when={f().end === "until"}>
              <label class="cal-field"><span>Last date</span>
                <input type="date" name="until" value={f().until} onChange={(e) => set({ until: e.currentTarget.value }, false)} /></label>
            </Show>
          </div>
        </Show>
        <label class="cal-field"><span>Reminder</span>
          <select name="reminder" value={f().reminder} aria-describedby="cal-reminder-note" onChange={(e) => set({ reminder: e.currentTarget.value }, false)}>
            <For each={f().allDay ? ALL_DAY_REMINDERS : TIMED_REMINDERS}>{([v, label]) => <option value={v} selected={v === f().reminder}>{label}</option>}</For>
          </select></label>
        <Show when={f().reminder !== "none"}>
          <p class="cal-note" id="cal-reminder-note" data-reminder-note={permission()}>
            {REMINDER_NOTE[permission()]}
            <Show when={permission() === "prompt"}>
              {" "}<button type="button" class="cal-link" onClick={() => void platform.notifications.requestPermission().then(setPermission)}>Allow notifications</button>
            </Show>
          </p>
        </Show>
        <label class="cal-field"><span>Location</span>
          <input name="location" value={f().location} onInput={(e) => set({ location: e.currentTarget.value }, false)} /></label>
        <label class="cal-field"><span>Meeting link</span>
          <input name="meetingUrl" type="url" value={f().meetingUrl} placeholder="https://" onInput={(e) => set({ meetingUrl: e.currentTarget.value }, false)} /></label>
        <label class="cal-field"><span>Description</span>
          <textarea name="description" rows="3" value={f().description} onInput={(e) => set({ description: e.currentTarget.value }, false)} /></label>
        <Show when={props.tags.length}>
          <fieldset class="cal-tags"><legend>Tags</legend>
            <For each={props.tags}>{(t) => (
              <label class="cal-check"><input type="checkbox" checked={f().tagIds.includes(t.id)}
                onChange={(e) => set({ tagIds: e.currentTarget.checked ? [...f().tagIds, t.id] : f().tagIds.filter((x) => x !== t.id) }, false)} />
                <i class="cal-swatch" style={{ background: t.color ?? "var(--fg-accent-primary, #353d6d)" }} /> {t.name}</label>
            )}</For>
          </fieldset>
        </Show>
        <Show when={withPeople()}>
          <fieldset class="cal-people" data-participants><legend>Participants</legend>
            <Show when={props.people!.length} fallback={<p class="cal-muted">No people yet. Add them in People, or connect with someone first.</p>}>
              <For each={props.people}>{(r) => (
                <div class="cal-person">
                  <label class="cal-check"><input type="checkbox" checked={f().participants.includes(r.id)}
                    onChange={(e) => togglePerson(r.id, e.currentTarget.checked)} /> {r.name}</label>
                  <Show when={byEmail() && added().includes(r) && !r.email}><span class="cal-muted cal-person-note">{NO_EMAIL}</span></Show>
                </div>
              )}</For>
            </Show>
            <Show when={added().length}>
              <div class="cal-invite" role="group" aria-label="Invite the people added">
                <label class="cal-check"><input type="checkbox" name="byMessage" checked={byMessage() && canMessage()} disabled={!canMessage()}
                  onChange={(e) => setByMessage(e.currentTarget.checked)} /> Send an encrypted ferngrove message</label>
                <label class="cal-check"><input type="checkbox" name="byEmail" checked={byEmail() && canEmail()} disabled={!canEmail()}
                  onChange={(e) => setByEmail(e.currentTarget.checked)} /> Send an email</label>
              </div>
            </Show>
          </fieldset>
        </Show>
        <Show when={props.error}><p class="cal-error" role="alert">{props.error}</p></Show>
        <div class="cal-actions">
          <Show when={props.canDelete}><button type="button" class="cal-danger" onClick={() => props.remove()}>Delete Event</button></Show>
          <span class="cal-spacer" />
          <button type="button" onClick={() => props.close()}>Cancel</button>
          <Show when={channels().length}>
            <button type="button" disabled={props.busy} data-save-quietly onClick={() => submitWith(null, [])}>Save without notifying</button>
          </Show>
          <button type="submit" class="primary" disabled={props.busy} data-save-event>
            {props.busy ? "Saving…" : channels().length ? sendLabel(channels()) : "Save"}
          </button>
        </div>
      </form>
    </div>
  );
}

// A question with several answers (the recurring-event choices).
export function ChoiceDialog<T extends string>(props: { title: string; text: string; choices: [T, string][]; answer(v: T | null): void }) {
  let first: HTMLButtonElement | undefined;
  const onKey = (e: KeyboardEvent) => { if (e.key === "Escape") { e.preventDefault(); props.answer(null); } };
  onMount(() => { first?.focus(); window.addEventListener("keydown", onKey, true); });
  onCleanup(() => window.removeEventListener("keydown", onKey, true));
  return (
    <div class="workspace-overlay cal-backdrop">
      <div class="cal-dialog cal-choice" role="alertdialog" aria-modal="true" aria-labelledby="cal-choice-title" aria-describedby="cal-choice-text">
        <h2 id="cal-choice-title">{props.title}</h2>
        <p id="cal-choice-text">{props.text}</p>
        <div class="cal-choice-list">
          <For each={props.choices}>{([v, label], i) => (
            <button type="button" ref={(el) => { if (i() === 0) first = el; }} data-choice={v} onClick={() => props.answer(v)}>{label}</button>
          )}</For>
          <button type="button" data-choice="cancel" onClick={() => props.answer(null)}>Cancel</button>
        </div>
      </div>
    </div>
  );
}
