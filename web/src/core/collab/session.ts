// A live session of one shared document: its Yjs document and awareness,
// kept in step with the service's numbered updates over the collab socket.
// What this device changes is held until the service acknowledges it, so a
// dropped socket or an offline spell loses nothing: it goes again on the
// next connection. A failed connection is tried again after
// min(30 s, 2^k s), k counting failures from 0 up to 5 and starting over
// after a connection that caught up; while the device is offline the
// session waits for it to come back instead. Once the service says this
// account is no longer in the group (the socket closed with 4403, or the
// document answers "collab_not_member") the session is revoked for good.
import * as Y from "yjs";
import { Awareness, applyAwarenessUpdate, encodeAwarenessUpdate, removeAwarenessStates } from "y-protocols/awareness";
import { base64ToBytes, bytesToBase64 } from "../../platform/base64";
import { REVOKED_CLOSE, UnreadableUpdate, awarenessFrame, open, openMany, readFrame, seal, updateFrame, type Cipher } from "./wire";
import { MAX_BACKOFF_EXPONENT, reconnectDelayMs, type SocketLike as ModelSocketLike } from "../model/socket";
import { minimalChange } from "../notes/merge";

export const TEXT_NAME = "content";
export const SNAPSHOT_EVERY = 200;
const REMOTE = Symbol("collab-remote");
export const WRITERS: ReadonlySet<string> = new Set(["owner", "editor"]);
export const COMMENTERS: ReadonlySet<string> = new Set(["owner", "editor", "commenter"]);
export const UNREADABLE_UPDATE = "A change to this shared note could not be opened, so it was left out.";
export const READ_ONLY = "Your role in this share cannot change it.";

export interface DocStatus {
  role: string;
  seq: number;
  snapshotSeq: number;
}

// The service's side the session reads besides the socket.
export interface LiveService {
  doc(docId: string): Promise<DocStatus>;
  snapshot(docId: string): Promise<{ seq: number; data: string } | null>;
  putSnapshot(docId: string, seq: number, data: string): Promise<unknown>;
}

// The part of a WebSocket the session uses: binary frames.
export type SocketLike = ModelSocketLike<Uint8Array> & { binaryType: string };

export interface LiveUser {
  name: string;
  color: string;
}

export interface LiveDeps {
  docId: string;
  key: Uint8Array;
  cipher: Cipher;
  user: LiveUser;
  service: LiveService;
  // The roles that change this document (a note's text: owner and editors).
  writers?: ReadonlySet<string>;
  // The socket's address for a catch-up from `since`.
  socketUrl(since: number): Promise<string>;
  makeSocket?: (url: string) => SocketLike;
  online?: () => boolean;
  // Calls the listener when the device comes back online; answers the unsubscribe.
  whenOnline?: (listener: () => void) => () => void;
  schedule?: (run: () => void, ms: number) => unknown;
  cancel?: (handle: unknown) => void;
}

export interface LiveState {
  // Connected and caught up with the service.
  active: boolean;
  reconnecting: boolean;
  // Caught up at least once since the session opened.
  synced: boolean;
  myRole: string | null;
  canWrite: boolean;
  canComment: boolean;
  peerCount: number;
  revoked: boolean;
  offline: boolean;
  error: string | null;
  // This device's changes the service has not acknowledged yet (read from
  // `state()`: a change of it alone is not told to the listeners).
  unsent: number;
}

// The service's refusal code of an error, when it carries one.
const codeOf = (e: unknown) => (e && typeof e === "object" && "code" in e ? String((e as { code: unknown }).code) : "");
const statusOf = (e: unknown) => (e && typeof e === "object" && "status" in e ? Number((e as { status: unknown }).status) : 0);

export function liveSession(deps: LiveDeps) {
  const doc = new Y.Doc();
  const text = doc.getText(TEXT_NAME);
  const awareness = new Awareness(doc);
  const writers = deps.writers ?? WRITERS;
  const makeSocket = deps.makeSocket ?? ((url: string) => new WebSocket(url) as unknown as SocketLike);
  const online = deps.online ?? (() => globalThis.navigator?.onLine !== false);
  const whenOnline = deps.whenOnline ?? ((l: () => void) => {
    globalThis.addEventListener?.("online", l);
    return () => globalThis.removeEventListener?.("online", l);
  });
  const schedule = deps.schedule ?? ((run, ms) => setTimeout(run, ms));
  const cancel = deps.cancel ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>));

  let state: LiveState = {
    active: false, reconnecting: false, synced: false, myRole: null, canWrite: false, canComment: false,
    peerCount: 0, revoked: false, offline: false, error: null, unsent: 0,
  };
  const listeners = new Set<(s: LiveState) => void>();
  const set = (patch: Partial<LiveState>) => {
    state = { ...state, ...patch, unsent: pending.size };
    for (const l of [...listeners]) l(state);
  };

  let socket: SocketLike | null = null;
  let closed = false;
  let attempt = 0;
  let lastSeq = 0;
  // What a connection's catch-up brings is kept sealed until it has all
  // come (or the socket went), then opened in one call to the cipher and
  // applied in one transaction: a note of thousands of changes opens as one
  // change to the document and to the editor showing it.
  let backlog: Uint8Array[] | null = null;
  let snapshotSeq = 0;
  let nextRef = 1;
  let timer: unknown = null;
  let offOnline: (() => void) | null = null;
  const pending = new Map<number, Uint8Array>();
  const syncedWaiters: (() => void)[] = [];
  // The document's first update, sealed, when this session read it: the
  // text the owner shared.
  let firstSealed: Uint8Array | null = null;

  awareness.setLocalStateField("user", { name: deps.user.name, color: deps.user.color, colorLight: deps.user.color.replace("50%)", "85%)") });

  const sealed = (kind: "update" | "snapshot" | "awareness", bytes: Uint8Array) => seal(deps.cipher, deps.key, deps.docId, kind, bytes);
  const isOpen = () => socket !== null && socket.readyState === 1 && state.active;

  function sendPending() {
    if (!isOpen() || !pending.size || !state.canWrite) return;
    // Everything unacknowledged goes as one update under a new reference.
    const merged = Y.mergeUpdates([...pending.values()]);
    pending.clear();
    const ref = nextRef++;
    pending.set(ref, merged);
    socket!.send(updateFrame(ref, sealed("update", merged)));
  }

  // A keystroke is an update and its acknowledgement: neither tells the
  // listeners (an editor's status), which read `unsent` when they next look.
  const onUpdate = (update: Uint8Array, origin: unknown) => {
    if (origin === REMOTE || state.revoked) return;
    const ref = nextRef++;
    pending.set(ref, update);
    if (isOpen() && state.canWrite) socket!.send(updateFrame(ref, sealed("update", update)));
  };
  doc.on("update", onUpdate);
  // Yjs encodes a transaction's update for the "update" listeners just
  // after "afterTransactionCleanup", and only while there is one: the
  // listener is there for this device's own transactions alone, so what
  // the others wrote (a keystroke being answered, a catch-up of thousands)
  // is not encoded again only to be dropped.
  doc.on("afterTransactionCleanup", (tr: Y.Transaction) => {
    if (tr.origin === REMOTE) doc.off("update", onUpdate);
    else doc.on("update", onUpdate);
  });

  awareness.on("update", ({ added, updated, removed }: { added: number[]; updated: number[]; removed: number[] }, origin: unknown) => {
    if (origin === REMOTE || !isOpen()) return;
    const mine = [...added, ...updated, ...removed].filter((id) => id === doc.clientID);
    if (mine.length) socket!.send(awarenessFrame(sealed("awareness", encodeAwarenessUpdate(awareness, mine))));
  });

  function clearTimer() {
    if (timer !== null) cancel(timer);
    timer = null;
  }

  function revoke() {
    clearTimer();
    applyBacklog();
    pending.clear();
    const s = socket;
    socket = null;
    if (s && s.readyState <= 1) s.close(1000, "revoked");
    dropPeers();
    set({ revoked: true, active: false, reconnecting: false, canWrite: false, canComment: false, peerCount: 0 });
  }

  function dropPeers() {
    const others = [...awareness.getStates().keys()].filter((id) => id !== doc.clientID);
    if (others.length) removeAwarenessStates(awareness, others, REMOTE);
  }

  // A retryable failure: try again after the backoff, or when the device is
  // back online.
  function retry(error: string | null = null) {
    if (closed || state.revoked) return;
    set({ active: false, reconnecting: true, error, peerCount: 0 });
    dropPeers();
    if (!online()) return waitOnline();
    const delay = reconnectDelayMs(attempt);
    attempt = Math.min(attempt + 1, MAX_BACKOFF_EXPONENT);
    clearTimer();
    timer = schedule(() => { timer = null; void connect(); }, delay);
  }

  function waitOnline() {
    set({ offline: true });
    if (offOnline) return;
    offOnline = whenOnline(() => {
      offOnline?.();
      offOnline = null;
      set({ offline: false });
      clearTimer();
      void connect();
    });
  }

  function applyRemote(seq: number, bytes: Uint8Array) {
    if (seq <= lastSeq) return;
    lastSeq = seq;
    if (seq === 1) firstSealed = bytes;
    if (backlog) return void backlog.push(bytes);
    let update: Uint8Array;
    try {
      update = open(deps.cipher, deps.key, deps.docId, "update", bytes);
    } catch (e) {
      if (!(e instanceof UnreadableUpdate)) throw e;
      return set({ error: UNREADABLE_UPDATE });
    }
    Y.applyUpdate(doc, update, REMOTE);
  }

  function applyBacklog() {
    const caught = backlog;
    backlog = null;
    if (!caught?.length) return;
    const opened = openMany(deps.cipher, deps.key, deps.docId, "update", caught);
    Y.transact(doc, () => { for (const u of opened) if (u) Y.applyUpdate(doc, u, REMOTE); }, REMOTE);
    if (opened.includes(null)) set({ error: UNREADABLE_UPDATE });
  }

  function onFrame(data: unknown) {
    const bytes = data instanceof ArrayBuffer ? new Uint8Array(data) : data instanceof Uint8Array ? data : null;
    const f = bytes ? readFrame(bytes) : null;
    if (!f) return;
    if (f.type === "update") applyRemote(f.seq, f.sealed);
    else if (f.type === "updates") for (const u of f.updates) applyRemote(u.seq, u.sealed);
    else if (f.type === "ack") {
      pending.delete(f.ref);
      // The service sends every earlier update before it acknowledges.
      lastSeq = Math.max(lastSeq, f.seq);
    } else if (f.type === "synced") {
      applyBacklog();
      lastSeq = Math.max(lastSeq, f.seq);
      attempt = 0;
      set({ active: true, reconnecting: false, synced: true, error: state.error === UNREADABLE_UPDATE ? state.error : null });
      for (const w of syncedWaiters.splice(0)) w();
      sendPending();
      socket!.send(awarenessFrame(sealed("awareness", encodeAwarenessUpdate(awareness, [doc.clientID]))));
      void keepSnapshot();
    } else if (f.type === "awareness") {
      try {
        applyAwarenessUpdate(awareness, open(deps.cipher, deps.key, deps.docId, "awareness", f.sealed), REMOTE);
      } catch { /* a cursor that does not open is not shown */ }
    } else if (f.type === "peers") set({ peerCount: f.count });
    else if (f.type === "error" && f.code === "collab_read_only") {
      pending.clear();
      set({ canWrite: false, error: READ_ONLY });
    }
  }

  // A writer leaves the state so far for those who join later, so that
  // opening a long-edited note reads one snapshot, not every update.
  async function keepSnapshot() {
    if (!state.canWrite || lastSeq - snapshotSeq < SNAPSHOT_EVERY) return;
    const seq = lastSeq;
    try {
      await deps.service.putSnapshot(deps.docId, seq, bytesToBase64(sealed("snapshot", Y.encodeStateAsUpdate(doc))));
      snapshotSeq = seq;
    } catch { /* another writer's came first, or the next catch-up tries again */ }
  }

  async function connect() {
    if (closed || state.revoked || socket) return;
    if (!online()) return waitOnline();
    let status: DocStatus;
    try {
      status = await deps.service.doc(deps.docId);
    } catch (e) {
      if (codeOf(e) === "collab_not_member" || statusOf(e) === 403) return revoke();
      return retry();
    }
    if (closed || state.revoked) return;
    set({ myRole: status.role, canWrite: writers.has(status.role), canComment: COMMENTERS.has(status.role) });
    if (lastSeq === 0 && status.snapshotSeq > 0) {
      try {
        const snap = await deps.service.snapshot(deps.docId);
        if (snap && snap.seq > lastSeq) {
          Y.applyUpdate(doc, open(deps.cipher, deps.key, deps.docId, "snapshot", base64ToBytes(snap.data)), REMOTE);
          lastSeq = snapshotSeq = snap.seq;
        }
      } catch { /* read every update instead */ }
    }
    snapshotSeq = Math.max(snapshotSeq, status.snapshotSeq);
    let url: string;
    try {
      url = await deps.socketUrl(lastSeq);
    } catch {
      return retry();
    }
    if (closed || state.revoked || socket) return;
    const ws = makeSocket(url);
    ws.binaryType = "arraybuffer";
    socket = ws;
    backlog = [];
    ws.onmessage = (ev) => { if (socket === ws) onFrame(ev.data); };
    ws.onerror = () => undefined;
    ws.onclose = (ev) => {
      if (socket !== ws) return;
      socket = null;
      applyBacklog();
      if (ev.code === REVOKED_CLOSE) return revoke();
      // A refused upgrade closes without a code of its own: the document's
      // answer tells a removed member from a lost network.
      retry();
    };
  }

  return {
    doc, text, awareness,
    state: () => (state.unsent === pending.size ? state : (state = { ...state, unsent: pending.size })),
    // The document as it was shared (its first update), when this session
    // read it from the start and it opens.
    startingState(): Uint8Array | null {
      if (!firstSealed) return null;
      try {
        return open(deps.cipher, deps.key, deps.docId, "update", firstSealed);
      } catch {
        return null;
      }
    },
    subscribe(listener: (s: LiveState) => void): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    start() {
      void connect();
    },
    // Resolves once the session caught up with the service (at once when it has).
    synced(): Promise<void> {
      return state.synced ? Promise.resolve() : new Promise((r) => syncedWaiters.push(r));
    },
    close() {
      closed = true;
      clearTimer();
      offOnline?.();
      offOnline = null;
      const s = socket;
      socket = null;
      if (s && s.readyState <= 1) s.close(1000, "closed");
      awareness.destroy();
      set({ active: false, reconnecting: false });
    },
  };
}
export type LiveSession = ReturnType<typeof liveSession>;

// What this device wrote into a note since it was shared from it (`local`,
// its text here now), put into the live text once: as an edit made on the
// text as it was shared, so that what the others wrote meanwhile stays
// beside it. Without the shared text (the session began from a snapshot)
// the live text is brought to `local` by one change.
export function putInSinceShared(session: Pick<LiveSession, "doc" | "text" | "startingState">, local: string): void {
  const start = session.startingState();
  if (!start) {
    const change = minimalChange(session.text.toString(), local);
    if (!change) return;
    session.doc.transact(() => {
      if (change.to > change.from) session.text.delete(change.from, change.to - change.from);
      if (change.insert) session.text.insert(change.from, change.insert);
    });
    return;
  }
  const shared = new Y.Doc();
  Y.applyUpdate(shared, start);
  const text = shared.getText(TEXT_NAME);
  const change = minimalChange(text.toString(), local);
  if (!change) return shared.destroy();
  const before = Y.encodeStateVector(shared);
  shared.transact(() => {
    if (change.to > change.from) text.delete(change.from, change.to - change.from);
    if (change.insert) text.insert(change.from, change.insert);
  });
  const edit = Y.encodeStateAsUpdate(shared, before);
  shared.destroy();
  Y.applyUpdate(session.doc, edit);
}
