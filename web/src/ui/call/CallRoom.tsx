// A call room as a participant sees it: the name and camera choice before
// joining, the lobby, the tiles of everyone in the call, the guests waiting
// to be let in, and what happened when the call could not go on.
import { For, Show, createEffect, createSignal, onCleanup, type JSX } from "solid-js";
import { joinRoom, type Knock, type RoomCall, type RoomPeer, type RoomPhase } from "../../core/rooms/room";
import { roomService } from "../../core/rooms/service";
import { dropNotice } from "../../core/rooms/transforms";
import { exposeToAutomation } from "../../core/engines/automation";
import "./call.css";

export interface CallRoomProps {
  roomId: string;
  secret: Uint8Array;
  as: "member" | "guest";
  title: string;
  // The name others see; without one (a guest, a member who never gave
  // one) it is typed before joining.
  name?: string;
  // What a member can hand on to invite someone.
  inviteLink?: string;
  // Starts the call at once with this camera choice (a call the user just
  // started from a chat).
  autoJoin?: { camera: boolean };
  // Once, when this device's part in the call is over: how long someone
  // else was in it with us, in seconds (0: nobody came).
  onEnded?: (secondsWithOthers: number) => void;
}

type Stage = "setup" | "starting" | RoomPhase;

export const CAMERA_OR_MIC_FAILED = "We couldn't reach your camera or microphone. Check the browser's permissions, or join without video.";
export const MIC_FAILED = "We couldn't reach your microphone. Check the browser's permissions.";

async function localMedia(camera: boolean): Promise<MediaStream> {
  return navigator.mediaDevices.getUserMedia({ audio: true, video: camera ? { width: 640, height: 480 } : false });
}

function Tile(props: { name: string; stream: MediaStream | null; self?: boolean; peerId?: string }): JSX.Element {
  let video!: HTMLVideoElement;
  createEffect(() => {
    if (video.srcObject !== props.stream) video.srcObject = props.stream;
  });
  const hasVideo = () => (props.stream?.getVideoTracks().length ?? 0) > 0;
  return (
    <figure class="call-tile" data-peer={props.peerId ?? "self"}>
      <video ref={video} autoplay playsinline muted={props.self} classList={{ "call-video-off": !hasVideo() }} data-peer-video={props.peerId ?? "self"} />
      <Show when={!hasVideo()}><span class="call-initial" aria-hidden="true">{(props.name || "?").slice(0, 1).toUpperCase()}</span></Show>
      <figcaption>{props.name}{props.self ? " (you)" : ""}</figcaption>
    </figure>
  );
}

export function CallRoom(props: CallRoomProps): JSX.Element {
  const [stage, setStage] = createSignal<Stage>("setup");
  const [reason, setReason] = createSignal<string | null>(null);
  const [name, setName] = createSignal(props.name ?? "");
  const [withoutCamera, setWithoutCamera] = createSignal(props.autoJoin ? !props.autoJoin.camera : false);
  const [mediaError, setMediaError] = createSignal<string | null>(null);
  const [peers, setPeers] = createSignal<RoomPeer[]>([]);
  const [knocks, setKnocks] = createSignal<Knock[]>([]);
  const [own, setOwn] = createSignal<MediaStream | null>(null);
  const [muted, setMuted] = createSignal(false);
  const [notice, setNotice] = createSignal<string | null>(null);
  const [copied, setCopied] = createSignal(false);
  const askName = !props.name;
  let call: RoomCall | null = null;
  let statsTimer: ReturnType<typeof setInterval> | undefined;

  const stopMedia = () => { own()?.getTracks().forEach((t) => t.stop()); setOwn(null); };
  // From the first other person in the call to the last one leaving it.
  let withOthersFrom = 0;
  let aloneSince = 0;
  let joined = false;
  const seePeers = (ps: RoomPeer[]) => {
    const t = Date.now();
    if (ps.length > 0) { if (!withOthersFrom) withOthersFrom = t; aloneSince = 0; }
    else if (withOthersFrom && !aloneSince) aloneSince = t;
    setPeers(ps);
  };
  const over = () => {
    if (!joined) return;
    joined = false;
    props.onEnded?.(withOthersFrom ? ((aloneSince || Date.now()) - withOthersFrom) / 1000 : 0);
  };
  const end = () => { clearInterval(statsTimer); call?.leave(); call = null; over(); };
  onCleanup(() => { end(); stopMedia(); });

  async function join(e?: Event) {
    e?.preventDefault();
    if (askName && !name().trim()) return;
    setMediaError(null);
    setReason(null);
    setStage("starting");
    const camera = !withoutCamera();
    let media: MediaStream;
    try {
      media = await localMedia(camera);
    } catch {
      setMediaError(camera ? CAMERA_OR_MIC_FAILED : MIC_FAILED);
      setStage("setup");
      return;
    }
    setOwn(media);
    setMuted(false);
    setStage("connecting");
    try {
      call = await joinRoom({
        roomId: props.roomId, secret: props.secret, name: name().trim(), as: props.as, media, service: roomService,
        events: {
          phase(p, why) {
            setStage(p);
            if (why) setReason(why);
            if (p === "left" || p === "failed" || p === "denied") { clearInterval(statsTimer); seePeers([]); over(); stopMedia(); setKnocks([]); }
          },
          peers: seePeers,
          knocks: setKnocks,
        },
      });
    } catch (err) {
      stopMedia();
      setReason(err instanceof Error ? err.message : String(err));
      setStage("failed");
      return;
    }
    joined = true;
    const current = call;
    exposeToAutomation("room", { stats: () => current.stats(), connections: () => current.connections(), senderIndex: current.senderIndex });
    statsTimer = setInterval(() => { void current.stats().then((s) => setNotice(dropNotice(s))); }, 2_000);
  }

  if (props.autoJoin) queueMicrotask(() => void join());

  const toggleMute = () => {
    const next = !muted();
    own()?.getAudioTracks().forEach((t) => { t.enabled = !next; });
    setMuted(next);
  };

  const copyInvite = async () => {
    if (!props.inviteLink) return;
    await navigator.clipboard.writeText(props.inviteLink).catch(() => {});
    setCopied(true);
    setTimeout(() => setCopied(false), 2_000);
  };

  const setupForm = () => (
    <form class="call-setup" onSubmit={join} aria-label="Join the call">
      <Show when={askName}>
        <label class="call-field">
          <span>Your name</span>
          <input type="text" value={name()} maxLength={80} required autocomplete="name" aria-describedby="call-name-hint" onInput={(e) => setName(e.currentTarget.value)} />
          <small id="call-name-hint">Enter the name others will see.</small>
        </label>
      </Show>
      <label class="call-check">
        <input type="checkbox" checked={withoutCamera()} onChange={(e) => setWithoutCamera(e.currentTarget.checked)} />
        <span>Join without camera</span>
      </label>
      <Show when={mediaError()}><p class="call-error" role="alert">{mediaError()}</p></Show>
      <button type="submit" class="call-primary" disabled={stage() === "starting" || (askName && !name().trim())}>Join</button>
    </form>
  );

  return (
    <section class="call-room" data-call-stage={stage()} aria-labelledby="call-title">
      <header class="call-header">
        <h1 id="call-title">{props.title}</h1>
        <Show when={props.inviteLink && (stage() === "setup" || stage() === "in-call")}>
          <button type="button" onClick={() => void copyInvite()}>{copied() ? "Link copied" : "Copy invite link"}</button>
        </Show>
      </header>
      <Show when={stage() === "setup" || stage() === "starting"}>{setupForm()}</Show>
      <Show when={stage() === "starting" || stage() === "connecting"}><p class="call-muted" role="status">Joining…</p></Show>
      <Show when={stage() === "lobby"}>
        <p class="call-muted" role="status">Waiting for someone in the room to let you in.</p>
        <button type="button" onClick={end}>Leave</button>
      </Show>
      <Show when={stage() === "in-call"}>
        <Show when={knocks().length}>
          <ul class="call-knocks" aria-label="Waiting to join">
            <For each={knocks()}>{(k) => (
              <li>
                <span>{k.name || "A guest"} wants to join</span>
                <button type="button" class="call-primary" onClick={() => call?.admit(k.peerId)}>Let in</button>
                <button type="button" onClick={() => call?.deny(k.peerId)}>Deny</button>
              </li>
            )}</For>
          </ul>
        </Show>
        <div class="call-grid" data-peer-count={peers().length}>
          <Tile name={name() || "You"} stream={own()} self />
          <For each={peers()}>{(p) => <Tile name={p.name || (p.role === "guest" ? "Guest" : "Someone")} stream={p.stream} peerId={p.peerId} />}</For>
        </div>
        <Show when={peers().length === 0}><p class="call-muted">No one else is here yet.</p></Show>
        <Show when={notice()}><p class="call-notice" role="status">{notice()}</p></Show>
        <div class="call-controls">
          <button type="button" aria-pressed={muted()} onClick={toggleMute}>{muted() ? "Unmute" : "Mute"}</button>
          <button type="button" class="call-danger" onClick={end}>Leave</button>
        </div>
      </Show>
      <Show when={stage() === "left"}>
        <p class="call-outcome" role="status">You left the room</p>
        <button type="button" onClick={() => setStage("setup")}>Join again</button>
      </Show>
      <Show when={stage() === "failed" || stage() === "denied"}>
        <div role="alert">
          <p class="call-outcome">Couldn't join the room</p>
          <p class="call-muted">{stage() === "denied" ? "No one in the room let you in." : reason()}</p>
        </div>
        <button type="button" onClick={() => setStage("setup")}>Try again</button>
      </Show>
    </section>
  );
}
