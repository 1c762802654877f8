// "/meet/{id}#secret": a guest's way into a call room, without an account.
// The guest types the name others see and may join without a camera; a
// room with a lobby lets them in once a member admits them.
import { Show } from "solid-js";
import { ROOM_ID, readRoomSecret } from "../../core/rooms/links";
import { canRunCalls } from "../../core/rooms/transforms";
import { CallRoom } from "../../ui/call/CallRoom";

export default function MeetView() {
  const roomId = location.pathname.replace(/^\/meet\//, "").replace(/\/$/, "");
  const secret = readRoomSecret(location.hash);
  return (
    <main class="meet-page">
      <Show when={ROOM_ID.test(roomId) && secret} fallback={<>
        <h1>Join a call</h1>
        <div role="alert">
          <p class="call-outcome">Couldn't join the room</p>
          <p class="call-muted">This room link is incomplete or damaged. Ask for the link again.</p>
        </div>
      </>}>
        <Show when={canRunCalls()} fallback={<>
          <h1>Join a call</h1>
          <p role="alert">This browser can't make encrypted calls. Open the link in a current Chromium-based browser.</p>
        </>}>
          <CallRoom roomId={roomId} secret={secret!} as="guest" title="Join a call" />
        </Show>
      </Show>
    </main>
  );
}
