// One participant's side of a call room: the socket to the service's relay,
// a peer connection to every other participant, and the keys that make the
// media readable only to those holding the room's secret.
//
// Keys: every participant seals its frames under its own sender key. It
// hands that key, sealed, to each participant whose announce proves it holds
// the room secret; it ratchets to the next generation when someone joins (a
// newcomer cannot read what came before) and starts a fresh random key when
// someone leaves (the leaver cannot read what comes after). A frame that
// arrives before its key makes the worker ask, and the room asks that
// sender for its key again.
import { crypto, type RoomAnnounce } from "../engines/crypto";
import { bytesToBase64 } from "../../platform/base64";
import type { RoomService } from "./service";
import { importFrameKey, restrictCodecs, roomFrames, type RoomFrames } from "./transforms";
import type { FrameStats } from "./frameCrypto";

export type RoomPhase = "connecting" | "lobby" | "in-call" | "left" | "failed" | "denied";

export interface RoomPeer {
  peerId: string;
  name: string;
  role: "member" | "guest";
  stream: MediaStream | null;
}

export interface Knock {
  peerId: string;
  name: string;
}

export interface RoomEvents {
  phase(phase: RoomPhase, reason?: string): void;
  peers(peers: RoomPeer[]): void;
  knocks(knocks: Knock[]): void;
}

export interface JoinOptions {
  roomId: string;
  secret: Uint8Array;
  name: string;
  as: "member" | "guest";
  media: MediaStream | null;
  service: RoomService;
  events: RoomEvents;
  // Tests and the worker's own check put in their own; the product uses the
  // worker module.
  frames?: (table: ReturnType<typeof crypto.roomClearPrefixTable>, onMissingKey: (index: number, generation: number) => void) => RoomFrames;
}

interface Peer {
  peerId: string;
  role: "member" | "guest";
  name: string;
  senderIndex: number;
  exchangeKey: Uint8Array;
  pc: RTCPeerConnection;
  stream: MediaStream | null;
  // Candidates that came before the remote description.
  pending: RTCIceCandidateInit[];
}

type Incoming = { v: 1; type: string; [k: string]: unknown };

const randomId = () => bytesToBase64(globalThis.crypto.getRandomValues(new Uint8Array(16))).replace(/[+/=]/g, (c) => (c === "+" ? "-" : c === "/" ? "_" : ""));

export interface RoomCall {
  leave(): void;
  admit(peerId: string): void;
  deny(peerId: string): void;
  stats(): Promise<FrameStats>;
  // Each peer's connection state, for a status line and for tests.
  connections(): Record<string, RTCPeerConnectionState>;
  readonly senderIndex: number;
}

export async function joinRoom(o: JoinOptions): Promise<RoomCall> {
  const roomPublicKey = crypto.roomPublicKey(o.secret);
  const macKey = crypto.deriveRoomMacKey(o.secret);
  const participantId = randomId();
  const exchange = crypto.generateDeviceChannelKeyPair();
  const senderIndex = crypto.roomSenderIndex(roomPublicKey, participantId);
  const table = crypto.roomClearPrefixTable();
  const peers = new Map<string, Peer>();
  let knocks: Knock[] = [];
  let phase: RoomPhase = "connecting";
  let closedByUs = false;

  const setPhase = (p: RoomPhase, reason?: string) => { phase = p; o.events.phase(p, reason); };
  const publishPeers = () => o.events.peers([...peers.values()].map((p) => ({ peerId: p.peerId, name: p.name, role: p.role, stream: p.stream })));

  const frames = (o.frames ?? roomFrames)(table, (index, generation) => {
    // The worker lacks a key: ask its sender for it again.
    for (const p of peers.values()) if (p.senderIndex === index) send({ type: "key-request", to: p.peerId, generation });
  });

  // Own sender key: generation and key, installed in the worker.
  let generation = 0;
  let senderKey = crypto.generateRoomSenderKey();
  async function installSendKey() {
    const { key, salt } = crypto.deriveRoomFrameKey(senderKey, senderIndex, generation);
    frames.setSendKey({ senderIndex, generation, key: await importFrameKey(key), salt });
  }
  await installSendKey();

  const { ticket } = await o.service.ticket(o.roomId, o.as);
  const ws = new WebSocket(o.service.socketUrl(o.roomId, ticket));
  const send = (m: Record<string, unknown>) => { if (ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify({ v: 1, ...m })); };

  function sendKeyTo(p: Peer) {
    const sealed = crypto.sealRoomSenderKey(senderKey, exchange.secretKey, p.exchangeKey, roomPublicKey, senderIndex, generation);
    send({ type: "sender-key", to: p.peerId, generation, sealed });
  }

  // The others get the new key before the first frame sealed under it.
  async function rotate(fresh: boolean) {
    senderKey = fresh ? crypto.generateRoomSenderKey() : crypto.ratchetRoomSenderKey(senderKey);
    generation += 1;
    for (const p of peers.values()) sendKeyTo(p);
    await installSendKey();
  }

  // An announce is taken only when it proves its sender holds the secret.
  function verified(announce: unknown): { senderIndex: number; exchangeKey: Uint8Array; name: string } | null {
    try {
      const v = crypto.verifyRoomAnnounce(announce as RoomAnnounce, macKey, roomPublicKey);
      return { senderIndex: v.senderIndex, exchangeKey: v.exchangePublicKey, name: v.displayName };
    } catch {
      return null;
    }
  }

  function addPeer(peerId: string, role: "member" | "guest", announce: unknown): Peer | null {
    const v = verified(announce);
    if (!v || (announce as RoomAnnounce).participantId !== peerId) return null;
    const pc = new RTCPeerConnection({ iceServers: [] });
    const p: Peer = { peerId, role, name: v.name, senderIndex: v.senderIndex, exchangeKey: v.exchangeKey, pc, stream: null, pending: [] };
    pc.onicecandidate = (e) => { if (e.candidate) send({ type: "ice", to: peerId, candidate: e.candidate.toJSON() }); };
    pc.ontrack = (e) => {
      p.stream = e.streams[0] ?? p.stream ?? new MediaStream();
      if (!e.streams[0]) p.stream.addTrack(e.track);
      publishPeers();
    };
    peers.set(peerId, p);
    publishPeers();
    return p;
  }

  // Both media kinds always travel, so a participant without a camera
  // still sees the others.
  function prepareTransceivers(p: Peer, offering: boolean) {
    const transceivers = offering
      ? (["audio", "video"] as const).map((kind) => p.pc.addTransceiver(kind, { direction: "sendrecv", streams: o.media ? [o.media] : [] }))
      : p.pc.getTransceivers();
    for (const t of transceivers) {
      const kind = t.receiver.track.kind;
      const track = o.media?.getTracks().find((x) => x.kind === kind) ?? null;
      t.direction = "sendrecv";
      if (o.media) t.sender.setStreams?.(o.media);
      void t.sender.replaceTrack(track);
      restrictCodecs(t, table);
      // Both transforms go on before any media flows: a receiver's set only
      // once its track arrived was seen to get no frames at all.
      frames.attachSender(t.sender);
      frames.attachReceiver(t.receiver);
    }
  }

  async function offerTo(p: Peer) {
    prepareTransceivers(p, true);
    await p.pc.setLocalDescription(await p.pc.createOffer());
    send({ type: "offer", to: p.peerId, sdp: p.pc.localDescription!.sdp });
  }

  async function flushCandidates(p: Peer) {
    for (const c of p.pending.splice(0)) await p.pc.addIceCandidate(c).catch(() => {});
  }

  function dropPeer(peerId: string) {
    const p = peers.get(peerId);
    if (!p) return;
    p.pc.close();
    peers.delete(peerId);
    frames.dropSender(p.senderIndex);
    publishPeers();
  }

  const handlers: Record<string, (m: Incoming) => Promise<void> | void> = {
    lobby: () => setPhase("lobby"),
    denied: () => setPhase("denied"),
    async welcome(m) {
      setPhase("in-call");
      // The newcomer offers to everyone already there.
      for (const x of m.peers as { peerId: string; role: "member" | "guest"; announce: unknown }[]) {
        const p = addPeer(x.peerId, x.role, x.announce);
        if (!p) continue;
        sendKeyTo(p);
        await offerTo(p);
      }
    },
    async joined(m) {
      const p = addPeer(m.peerId as string, m.role as "member" | "guest", m.announce);
      knocks = knocks.filter((k) => k.peerId !== m.peerId);
      o.events.knocks(knocks);
      if (p) await rotate(false);
    },
    async left(m) {
      if (!peers.has(m.peerId as string)) return;
      dropPeer(m.peerId as string);
      await rotate(true);
    },
    knock(m) {
      knocks = [...knocks.filter((k) => k.peerId !== m.peerId), { peerId: m.peerId as string, name: m.name as string }];
      o.events.knocks(knocks);
    },
    "knock-withdrawn"(m) {
      knocks = knocks.filter((k) => k.peerId !== m.peerId);
      o.events.knocks(knocks);
    },
    async offer(m) {
      const p = peers.get(m.from as string);
      if (!p) return;
      await p.pc.setRemoteDescription({ type: "offer", sdp: m.sdp as string });
      prepareTransceivers(p, false);
      await p.pc.setLocalDescription(await p.pc.createAnswer());
      send({ type: "answer", to: p.peerId, sdp: p.pc.localDescription!.sdp });
      await flushCandidates(p);
    },
    async answer(m) {
      const p = peers.get(m.from as string);
      if (!p) return;
      await p.pc.setRemoteDescription({ type: "answer", sdp: m.sdp as string });
      await flushCandidates(p);
    },
    async ice(m) {
      const p = peers.get(m.from as string);
      if (!p) return;
      const c = m.candidate as RTCIceCandidateInit;
      if (p.pc.remoteDescription) await p.pc.addIceCandidate(c).catch(() => {});
      else p.pending.push(c);
    },
    async "sender-key"(m) {
      const p = peers.get(m.from as string);
      if (!p) return;
      const g = m.generation as number;
      let key: Uint8Array;
      try {
        key = crypto.openRoomSenderKey(m.sealed as Parameters<typeof crypto.openRoomSenderKey>[0], exchange.secretKey, p.exchangeKey, roomPublicKey, p.senderIndex, g);
      } catch {
        return; // not sealed by that participant for us: ignored
      }
      const fk = crypto.deriveRoomFrameKey(key, p.senderIndex, g);
      frames.setRecvKey({ senderIndex: p.senderIndex, generation: g, key: await importFrameKey(fk.key), salt: fk.salt });
    },
    "key-request"(m) {
      const p = peers.get(m.from as string);
      if (p) sendKeyTo(p);
    },
  };

  // Messages are handled one after the other: a key must be in place before
  // the offer that follows it is answered.
  let queue = Promise.resolve();
  ws.onmessage = (e) => {
    let m: Incoming;
    try { m = JSON.parse(String(e.data)) as Incoming; } catch { return; }
    const h = handlers[m.type];
    if (h) queue = queue.then(() => h(m)).catch(() => {});
  };
  ws.onopen = () => {
    const announce = crypto.createRoomAnnounce(o.secret, participantId, exchange.publicKey, Date.now(), o.name);
    send({ type: "announce", announce });
  };
  ws.onclose = () => {
    for (const id of [...peers.keys()]) dropPeer(id);
    frames.close();
    if (closedByUs) setPhase("left");
    else if (phase !== "denied") setPhase("failed", phase === "connecting" ? "The room's service could not be reached." : "The connection to the room was lost.");
  };

  return {
    senderIndex,
    leave() {
      closedByUs = true;
      send({ type: "leave" });
      ws.close();
    },
    admit: (peerId) => send({ type: "admit", peerId }),
    deny: (peerId) => {
      send({ type: "deny", peerId });
      knocks = knocks.filter((k) => k.peerId !== peerId);
      o.events.knocks(knocks);
    },
    stats: () => frames.stats(),
    connections: () => Object.fromEntries([...peers.values()].map((p) => [p.name || p.peerId, p.pc.connectionState])),
  };
}
