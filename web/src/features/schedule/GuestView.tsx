// "/schedule/{slug}#secret": a scheduling link's public booking page. It
// loads the record store engine itself, opens the sealed availability with
// the fragment, shows the open times by day in the guest's zone, and posts
// the sealed booking with its proof.
import { For, Show, createSignal, onMount } from "solid-js";
import { serviceOrigin } from "../../core/api/settings";
import { webLink } from "../../core/model/links";
import { loadScheduling, type SchedulingAdapter, type SlotDays, type Snapshot } from "../../core/store/scheduling";
import { TEXT, guestTimezone, planFailure, postClaim, readSeed, slugFromPath, type SeedAnswer } from "./guest";
import "./schedule.css";

type Phase = "loading" | "failed" | "ready" | "booked";

interface Picked { id: string; start: string; end: string }

export default function GuestView() {
  const zone = guestTimezone();
  const [phase, setPhase] = createSignal<Phase>("loading");
  const [failure, setFailure] = createSignal("");
  const [notice, setNotice] = createSignal("");
  const [snapshot, setSnapshot] = createSignal<Snapshot | null>(null);
  const [days, setDays] = createSignal<SlotDays["days"]>([]);
  const [picked, setPicked] = createSignal<Picked | null>(null);
  const [busy, setBusy] = createSignal(false);
  const [booked, setBooked] = createSignal<Picked | null>(null);
  let engine: SchedulingAdapter | null = null;
  let seed: SeedAnswer | null = null;
  const slug = slugFromPath(location.pathname) ?? "";
  const fragment = location.hash.replace(/^#/, "");

  const fail = (text: string) => { setFailure(text); setPhase("failed"); };
  const time = (iso: string) => new Intl.DateTimeFormat(undefined, { timeZone: zone, hour: "numeric", minute: "2-digit" }).format(new Date(iso));
  const dayLabel = (iso: string) => new Intl.DateTimeFormat(undefined, { timeZone: zone, weekday: "long", month: "long", day: "numeric" }).format(new Date(iso));

  async function load(): Promise<boolean> {
    const read = await readSeed(serviceOrigin(), slug);
    if (!read.ok) { fail(read.text); return false; }
    seed = read.seed;
    let snap: Snapshot;
    try {
      snap = engine!.openSnapshot({ ciphertext: seed.ciphertext, fragment, slug, version: seed.version });
    } catch {
      fail(TEXT.unreadable);
      return false;
    }
    setSnapshot(snap);
    setDays(engine!.slotsInTimezone({ slots: snap.slots, openSlotIds: seed.openSlotIds, timezone: zone, now: new Date().toISOString() }).days);
    setPhase("ready");
    return true;
  }

  onMount(async () => {
    try {
      engine = await loadScheduling();
    } catch {
      fail(TEXT.engine);
      return;
    }
    try {
      engine.validateSlug(slug);
      engine.decodeSecret(fragment);
    } catch {
      fail(TEXT.invalid);
      return;
    }
    await load();
  });

  async function book(e: SubmitEvent) {
    e.preventDefault();
    const slot = picked();
    const snap = snapshot();
    if (!slot || !snap || !seed || !engine || busy()) return;
    const form = new FormData(e.currentTarget as HTMLFormElement);
    const note = String(form.get("note") ?? "");
    setBusy(true);
    setNotice("");
    try {
      let sealed;
      try {
        const plan = engine.planClaim({
          snapshot: snap, slug, fragment, slotId: slot.id, openSlotIds: seed.openSlotIds, now: new Date().toISOString(),
          guest: { name: String(form.get("name") ?? ""), email: String(form.get("email") ?? ""), guestTimezone: zone, ...(note.trim() ? { note } : {}) },
        });
        sealed = engine.sealClaim({ plan, ownerPub: snap.ownerPub });
      } catch (err) {
        const o = planFailure(err);
        setNotice(o.text);
        if (o.reload) { setPicked(null); await load(); }
        return;
      }
      let answer;
      try {
        answer = await postClaim(serviceOrigin(), slug, sealed, undefined);
      } catch (err) {
        setNotice(planFailure(err).text);
        return;
      }
      if (answer.booked) {
        setBooked(slot);
        setPhase("booked");
        return;
      }
      if (answer.fatal) { fail(answer.text); return; }
      setNotice(answer.text);
      if (answer.reload) { setPicked(null); await load(); }
    } finally {
      setBusy(false);
    }
  }

  return (
    <main class="schedule-page" data-schedule-guest data-phase={phase()}>
      <section class="schedule-card" aria-live="polite">
        <Show when={phase() === "loading"}>
          <p class="schedule-muted" role="status">Loading available times…</p>
        </Show>
        <Show when={phase() === "failed"}>
          <h1>Book a time</h1>
          <p class="schedule-error" role="alert" data-schedule-failure>{failure()}</p>
        </Show>
        <Show when={phase() === "booked" && booked()}>
          <h1>You're booked</h1>
          <p data-schedule-booked>
            {snapshot()?.name} on {dayLabel(booked()!.start)} at {time(booked()!.start)} ({zone}).
          </p>
          <Show when={snapshot()?.videoRoom && webLink(snapshot()?.meetingUrl)} fallback={
            <p class="schedule-muted">The organizer has your booking. You can close this page.</p>
          }>
            {(href) => <>
              <p>The meeting is in a video room: <a href={href()} target="_blank" rel="noopener noreferrer" data-schedule-room>Join the video room</a></p>
              <p class="schedule-muted">Keep this link. When you join, you wait in the lobby until the organizer lets you in.</p>
            </>}
          </Show>
        </Show>
        <Show when={phase() === "ready" && snapshot()}>
          <h1 data-schedule-name>{snapshot()!.name}</h1>
          <p class="schedule-muted">{snapshot()!.durationMinutes} min · times shown in {zone}</p>
          <Show when={notice()}>
            <p class="schedule-error" role="alert" data-schedule-notice>{notice()}</p>
          </Show>
          <Show when={days().length > 0} fallback={<p class="schedule-muted" data-schedule-empty>No times are open right now. Please check back later.</p>}>
            <div class="schedule-days">
              <For each={days()}>
                {(d) => (
                  <div class="schedule-day" role="group" aria-label={dayLabel(d.slots[0].start)} data-day={d.day}>
                    <h2>{dayLabel(d.slots[0].start)}</h2>
                    <div class="schedule-slots">
                      <For each={d.slots}>
                        {(s) => (
                          <button type="button" class="schedule-slot" data-slot={s.id} data-time={s.time} data-start={s.start}
                            aria-pressed={picked()?.id === s.id} onClick={() => { setPicked(s); setNotice(""); }}>
                            {time(s.start)}
                          </button>
                        )}
                      </For>
                    </div>
                  </div>
                )}
              </For>
            </div>
          </Show>
          <Show when={picked()}>
            <form class="schedule-form" onSubmit={book} data-schedule-form>
              <h2>{dayLabel(picked()!.start)}, {time(picked()!.start)}–{time(picked()!.end)}</h2>
              <label>Your name<input name="name" autocomplete="name" required maxLength={100} /></label>
              <label>Email<input name="email" type="email" autocomplete="email" required maxLength={254} /></label>
              <label>Note (optional)<textarea name="note" rows={3} /></label>
              <div class="schedule-actions">
                <button type="button" onClick={() => setPicked(null)}>Back</button>
                <button type="submit" class="primary" disabled={busy()} data-schedule-book>{busy() ? "Booking…" : "Book"}</button>
              </div>
            </form>
          </Show>
        </Show>
      </section>
    </main>
  );
}
