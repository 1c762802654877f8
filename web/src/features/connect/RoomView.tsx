// "/rooms/:roomId#secret": a call room for someone signed in. Calls need
// WebRTC with encoded-frame transforms; where the runtime has none (the
// desktop window's WebKit) the page says so and offers the room in a
// browser, and everything else in the app keeps working.
import { Show, createResource } from "solid-js";
import type { RouteViewProps } from "../../core/router/routes";
import { useOptionalWorkspace } from "../../core/workspace/context";
import { ROOM_ID, meetLink, readRoomSecret, roomLink } from "../../core/rooms/links";
import { canRunCalls } from "../../core/rooms/transforms";
import { webAppOrigin } from "../../core/api/settings";
import { openExternal } from "../../platform/platform";
import { platformInfo } from "../../platform/info";
import { CallRoom } from "../../ui/call/CallRoom";
import { navigate } from "../../core/router/location";
import { callEnded } from "./Calls";
import "./connect.css";

export const CALLS_NEED_A_BROWSER = "Calls need a browser";

export default function RoomView(props: RouteViewProps) {
  const roomId = () => props.params.roomId ?? "";
  const secret = readRoomSecret(location.hash);
  const query = new URLSearchParams(location.search);
  const title = query.get("title") || "Call";
  // The one who started the call joins at once with the choice made.
  const camera = query.get("camera");
  const autoJoin = camera === "1" || camera === "0" ? { camera: camera === "1" } : undefined;
  const messaging = useOptionalWorkspace()?.messaging;
  const [own] = createResource(async () => {
    try {
      const rt = messaging ? await messaging.open() : null;
      const p = rt ? await rt.read.profile() : null;
      return typeof p?.displayName === "string" ? p.displayName : "";
    } catch {
      return "";
    }
  });
  // The browser runtime's own origin is where its links open; the window's
  // opens nowhere else.
  const origin = () => (platformInfo.runtime === "browser" ? location.origin : webAppOrigin());
  const back = (
    <p><a href="/connect" onClick={(e) => { e.preventDefault(); navigate("/connect"); }}>Back to chats</a></p>
  );
  return (
    <section class="connect" data-view="RoomJoin" data-view-part="room">
      <Show when={ROOM_ID.test(roomId()) && secret} fallback={<>
        <h1>Join a room</h1>
        <p class="connect-error" role="alert">This room link is incomplete or damaged. Ask for the link again.</p>
        {back}
      </>}>
        <Show when={canRunCalls()} fallback={
          <div class="call-unavailable" data-calls-unavailable>
            <h1>{CALLS_NEED_A_BROWSER}</h1>
            <p>This window can't make calls. Open the room in your web browser to join it; your chats and everything else keep working here.</p>
            <button type="button" class="call-primary" onClick={() => void openExternal(roomLink(origin(), roomId(), secret!))}>Open in browser</button>
            {back}
          </div>
        }>
          <Show when={!own.loading} fallback={<p class="connect-muted">Loading…</p>}>
            <CallRoom roomId={roomId()} secret={secret!} as="member" title={title} name={own() || undefined}
              inviteLink={meetLink(origin(), roomId(), secret!)} autoJoin={autoJoin}
              onEnded={(secs) => void callEnded(roomId(), secs)} />
            {back}
          </Show>
        </Show>
      </Show>
    </section>
  );
}
