// "Share an event": the user's upcoming events, searched by title; picking
// one sends it into the chat. Arrow keys move through the list, Escape
// closes and gives focus back to whoever opened it.
import { For, Show, createMemo, createResource, createSignal, onMount } from "solid-js";
import type { EventsService } from "../../core/workspace/planningService";
import { AHEAD_DAYS, NO_UPCOMING, REPEATS, eventChoices, noMatch, type EventChoice } from "./eventShare";

const PROFILE = "human";

function when(c: EventChoice): string {
  const o = c.occurrence;
  if (o.allDay) {
    const day = (d: string) => new Date(`${d}T12:00:00`).toLocaleDateString(undefined, { weekday: "short", month: "short", day: "numeric" });
    return o.startDay === o.endDay ? `${day(o.startDay)} · All day` : `${day(o.startDay)} – ${day(o.endDay)} · All day`;
  }
  return new Date(o.start).toLocaleString(undefined, { weekday: "short", month: "short", day: "numeric", hour: "numeric", minute: "2-digit" });
}

export function EventPicker(props: { events: EventsService; onPick: (c: EventChoice) => void; onClose: () => void }) {
  const [query, setQuery] = createSignal("");
  let search: HTMLInputElement | undefined;
  let list: HTMLUListElement | undefined;
  onMount(() => search?.focus());
  const now = Date.now();
  const [occurrences] = createResource(async () => (await props.events.occurrences({
    profileId: PROFILE, from: new Date(now).toISOString(), to: new Date(now + AHEAD_DAYS * 86_400_000).toISOString(),
  })).occurrences);
  const choices = createMemo(() => eventChoices(occurrences() ?? [], query(), now));

  function onListKey(e: KeyboardEvent) {
    const buttons = [...(list?.querySelectorAll<HTMLButtonElement>("button[data-event]") ?? [])];
    const i = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const step = { ArrowDown: 1, ArrowUp: -1 }[e.key];
    if (step === undefined || i < 0) return;
    e.preventDefault();
    if (i + step < 0) search?.focus();
    else buttons[Math.min(buttons.length - 1, i + step)]?.focus();
  }

  return (
    <div class="connect-picker" role="dialog" aria-label="Share an event" data-picker="event"
      onKeyDown={(e) => { if (e.key === "Escape") { e.preventDefault(); e.stopPropagation(); props.onClose(); } }}>
      <input ref={search} type="search" aria-label="Search events" placeholder="Search events" value={query()}
        onInput={(e) => setQuery(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key === "ArrowDown") {
            e.preventDefault();
            list?.querySelector<HTMLButtonElement>("button[data-event]")?.focus();
          } else if (e.key === "Enter") {
            e.preventDefault();
            const first = choices()[0];
            if (first) props.onPick(first);
          }
        }} />
      <Show when={!occurrences.loading} fallback={<p class="connect-muted" aria-busy="true">Loading events…</p>}>
        <Show when={!occurrences.error} fallback={<p class="connect-error" role="alert">Could not read your calendar. Try again.</p>}>
          <Show when={choices().length} fallback={<p class="connect-muted" data-events-empty>{query().trim() ? noMatch(query().trim()) : NO_UPCOMING}</p>}>
            <ul class="connect-event-choices" ref={list} onKeyDown={onListKey}>
              <For each={choices()}>
                {(c) => (
                  <li>
                    <button type="button" data-event={c.occurrence.seriesId} onClick={() => props.onPick(c)}>
                      <span class="connect-list-title">{c.title}</span>
                      <span class="connect-muted">{when(c)}{c.repeats ? REPEATS : ""}</span>
                    </button>
                  </li>
                )}
              </For>
            </ul>
          </Show>
        </Show>
      </Show>
    </div>
  );
}
