// Calls from a chat: a direct chat's "Voice call" / "Video call" and a
// group's "Start group voice call" / "Start group video call" start a room
// and tell the others; an incoming call shows above the composer.
import { Show, createSignal } from "solid-js";
import type { MessagingRuntime } from "../../core/messaging/runtime";
import { joiningPath, startRoom } from "../../core/rooms/start";
import { webAppOrigin } from "../../core/api/settings";
import { navigate } from "../../core/router/location";
import { platformInfo } from "../../platform/info";
import type { Rec } from "../../core/model/records";
import { CALL_EVENT, endedCalls, readCallEvent, type CallEventPayload } from "./callEvents";

// An announced call is offered for this long; after it, it is history.
const CALL_OFFERED_MS = 30 * 60_000;

const linkOrigin = () => (platformInfo.runtime === "browser" ? location.origin : webAppOrigin());

// Direct calls this device started and has not ended, by room: leaving the
// room tells the chat how the call went.
const started = new Map<string, { rt: MessagingRuntime; conversationId: string; callType: "voice" | "video" }>();

export async function callEnded(roomId: string, durationSecs: number): Promise<void> {
  const c = started.get(roomId);
  if (!c) return;
  started.delete(roomId);
  const payload: CallEventPayload = { type: CALL_EVENT, v: 1, event: "ended", callType: c.callType, roomId, durationSecs: Math.round(durationSecs) };
  await c.rt.send(c.conversationId, "text", JSON.stringify(payload)).catch(() => undefined);
}

export function CallButtons(props: { rt: MessagingRuntime; conversation: Rec; title: string }) {
  const [error, setError] = createSignal<string | null>(null);
  const [busy, setBusy] = createSignal(false);
  const group = () => props.conversation.type === "group";
  async function call(camera: boolean) {
    setError(null);
    setBusy(true);
    try {
      const title = group() ? props.title || "Group call" : props.title;
      const room = await startRoom({ lobby: false, title });
      const id = props.conversation.id as string;
      if (group()) {
        await props.rt.sendText(id, `Join the group call: ${room.link(linkOrigin())}`);
      } else {
        const callType = camera ? "video" : "voice";
        const payload: CallEventPayload = { type: CALL_EVENT, v: 1, event: "started", callType, roomId: room.roomId, path: room.path };
        await props.rt.send(id, "text", JSON.stringify(payload));
        started.set(room.roomId, { rt: props.rt, conversationId: id, callType });
      }
      navigate(joiningPath(room.path, camera));
    } catch (e) {
      setError(e instanceof Error ? `The call could not start: ${e.message}` : "The call could not start. Try again.");
    } finally {
      setBusy(false);
    }
  }
  return (
    <div class="connect-row" data-calls>
      <button type="button" disabled={busy()} onClick={() => void call(false)}>{group() ? "Start group voice call" : "Voice call"}</button>
      <button type="button" disabled={busy()} onClick={() => void call(true)}>{group() ? "Start group video call" : "Video call"}</button>
      <Show when={error()}><span class="connect-error" role="alert">{error()}</span></Show>
    </div>
  );
}

// The newest call the other side started in this chat, while it is offered.
export function IncomingCall(props: { messages: Rec[]; name: string }) {
  const latest = () => {
    const ended = endedCalls(props.messages);
    for (let i = props.messages.length - 1; i >= 0; i--) {
      const m = props.messages[i];
      if (m.direction !== "received") continue;
      const e = readCallEvent(m.content);
      if (e?.event !== "started") continue;
      if (ended.has(e.roomId)) return null;
      const at = Date.parse(String(m.createdAt ?? ""));
      return Number.isFinite(at) && Date.now() - at < CALL_OFFERED_MS ? e : null;
    }
    return null;
  };
  return (
    <Show when={latest()}>
      {(e) => (
        <p class="connect-notice" role="status" data-incoming-call>
          {props.name} started a {e().callType} call.{" "}
          <button type="button" onClick={() => navigate(e().path)}>Join</button>
        </p>
      )}
    </Show>
  );
}

export function StartCallButton() {
  const [error, setError] = createSignal<string | null>(null);
  const start = async () => {
    setError(null);
    try {
      navigate((await startRoom({ lobby: true, title: "Call" })).path);
    } catch (e) {
      setError(e instanceof Error ? `The room could not be made: ${e.message}` : "The room could not be made. Try again.");
    }
  };
  return (
    <>
      <button type="button" title="A video room you can invite people to" onClick={() => void start()}>Start a call</button>
      <Show when={error()}><span class="connect-error" role="alert">{error()}</span></Show>
    </>
  );
}
