// A shared event in a chat (the "calendar-invite" payload): who shared
// it, what and when, and for a received one "Accept" (it joins the
// calendar once, whatever the device or the number of presses) or
// "Decline". The payload is the sender's: only what passed its checks is
// shown, as text.
import { Show, createSignal } from "solid-js";
import { navigate } from "../../core/router/location";
import { useOptionalWorkspace } from "../../core/workspace/context";
import { DECLINED } from "../../core/sharing/invitations";
import { readInvitation, type InvitationData } from "../../core/planning/invitation";
import type { SharingHandle } from "../../core/sharing/open";
import type { Rec } from "../../core/model/records";

function when(d: InvitationData): string {
  const day = (t: string) => new Date(`${t.slice(0, 10)}T12:00:00`).toLocaleDateString(undefined, { weekday: "short", month: "short", day: "numeric", year: "numeric" });
  if (d.allDay) return d.startTime.slice(0, 10) === d.endTime.slice(0, 10) ? `${day(d.startTime)} · All day` : `${day(d.startTime)} – ${day(d.endTime)} · All day`;
  const opts: Intl.DateTimeFormatOptions = { weekday: "short", month: "short", day: "numeric", hour: "numeric", minute: "2-digit" };
  const a = new Date(d.startTime), b = new Date(d.endTime);
  const sameDay = a.toDateString() === b.toDateString();
  return `${a.toLocaleString(undefined, opts)} – ${sameDay ? b.toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" }) : b.toLocaleString(undefined, opts)}`;
}

export function SharedEvent(props: { message: Rec; sender: string }) {
  const sharing = useOptionalWorkspace()?.sharing as SharingHandle | undefined;
  const checked = () => readInvitation(props.message.content);
  const mine = () => props.message.direction === "sent";
  const [answer, setAnswer] = createSignal<string | null>(null);
  const [busy, setBusy] = createSignal(false);
  const [error, setError] = createSignal<string | null>(null);
  const outcome = () => answer() ?? ((props.message.importedAs as string | null | undefined) || null);
  const act = async (accept: boolean) => {
    if (!sharing || busy()) return;
    setBusy(true);
    setError(null);
    try {
      const id = props.message.id as string;
      setAnswer(accept ? await sharing.invitations.accept(id) : await sharing.invitations.decline(id));
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div class="connect-event" data-shared-event>
      <p class="connect-muted">{mine() ? "You shared an event" : `${props.sender} shared an event`}</p>
      <Show when={checked().ok ? (checked() as { data: InvitationData }).data : null} fallback={
        <p class="connect-error">This event could not be read. {(checked() as { reason?: string }).reason}</p>}>
        {(d) => (
          <>
            <p class="connect-event-title">{d().eventTitle || "Untitled event"}</p>
            <p class="connect-muted">{when(d())}</p>
            <Show when={d().location}><p class="connect-muted">{d().location}</p></Show>
            <Show when={!mine()}>
              <Show when={outcome()} fallback={
                <div class="connect-event-actions">
                  <button type="button" class="primary" disabled={busy() || !sharing} onClick={() => void act(true)}>Accept</button>
                  <button type="button" disabled={busy() || !sharing} onClick={() => void act(false)}>Decline</button>
                </div>}>
                {(o) => (
                  <Show when={o() !== DECLINED} fallback={<p class="connect-muted" data-answer="declined">Declined</p>}>
                    <p data-answer="accepted">Added to calendar · <a href={`/calendar?view=day&date=${d().startTime.slice(0, 10)}`}
                      onClick={(e) => { e.preventDefault(); navigate(`/calendar?view=day&date=${d().startTime.slice(0, 10)}`); }}>Open</a></p>
                  </Show>
                )}
              </Show>
            </Show>
          </>
        )}
      </Show>
      <Show when={error()}><p class="connect-error" role="alert">{error()}</p></Show>
    </div>
  );
}
