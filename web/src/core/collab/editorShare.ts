// What an editor screen of a shareable File (a Doc, a Page) does with its
// live session: open it and wait until it caught up (or the service said
// this account is out), follow whether it may be written, say its state in
// the status line, and give the Share dialog its host.
import type { MessagingHandle } from "../messaging/open";
import { shareContacts, shareIdentity, type ShareHost, type SharePerson } from "./fileShare";
import type { CollabRuntime, Recipient, SharedEntry } from "./runtime";
import type { LiveSession, LiveState } from "./session";

export interface OpenedLive {
  session: LiveSession;
  entry: SharedEntry;
  // This account's messaging fingerprint.
  fingerprint: string;
}

export const NO_LONGER_SHARED = "No longer shared";

export const ownsShare = (l: OpenedLive | null) => !!l && l.entry.owner === l.fingerprint;

// The live session of a shared File once it caught up with the service or
// was revoked (or the screen went meanwhile); null for a File not shared.
// When it cannot be opened, a File known to be shared says so (`failed`);
// the others open as ever.
export async function openCaughtUp(o: {
  collab: CollabRuntime; fileId: string; known: boolean; gone: () => boolean; failed: () => void;
}): Promise<OpenedLive | null> {
  let opening: OpenedLive | null;
  try {
    opening = await o.collab.open(o.fileId);
  } catch (e) {
    if (o.known) o.failed();
    else console.warn("[collab] sharing state unknown", e);
    return null;
  }
  if (!opening) return null;
  const gone = o.gone;
  const live = opening.session;
  await new Promise<void>((resolve) => {
    const check = (st: LiveState) => {
      if (!st.synced && !st.revoked && !gone()) return;
      off();
      resolve();
    };
    const off = live.subscribe(check);
    check(live.state());
  });
  return opening;
}

// Calls `state` on every change of the session and `writable` when whether
// it may be written changes (after the change that said so: a keystroke's
// own update can change it). Answers what ends the session.
export function followLive(opening: OpenedLive, state: (st: LiveState) => void, writable: (on: boolean) => void): () => void {
  let was: boolean | null = null;
  const follow = (st: LiveState) => {
    state(st);
    const next = st.canWrite && !st.revoked;
    if (next === was) return;
    was = next;
    queueMicrotask(() => writable(next));
  };
  const off = opening.session.subscribe(follow);
  follow(opening.session.state());
  return () => {
    off();
    opening.session.close();
  };
}

// "Live" (with the peers connected), "Shared", or "No longer shared".
export function liveStatusText(st: LiveState | null): string | null {
  if (!st) return null;
  if (st.revoked) return NO_LONGER_SHARED;
  if (!st.active) return "Shared";
  return st.peerCount > 0 ? `Live · ${st.peerCount} peer${st.peerCount === 1 ? "" : "s"}` : "Live";
}

export interface EditorShareDeps {
  kind: string;
  fileId: string;
  collab: CollabRuntime;
  messaging: MessagingHandle | undefined;
  live: OpenedLive | null;
  // Copies travel as chat messages, when Connect is here.
  sendCopy?: (fileId: string, recipients: SharePerson[]) => Promise<string[]>;
  // Writes what is pending.
  flush(): Promise<void>;
  // Shares what the screen holds with these people.
  share(recipients: Recipient[]): Promise<void>;
  // The File is no longer shared (opened again) or no longer this account's.
  stopped(): void;
  left(): void;
}

export function editorShareHost(d: EditorShareDeps): ShareHost {
  return {
    kind: d.kind, ways: d.sendCopy ? ["collaborate", "copy"] : ["collaborate"],
    self: d.live?.fingerprint ?? d.messaging?.current()?.fingerprint() ?? null,
    owner: !d.live || ownsShare(d.live), shared: !!d.live,
    contacts: () => shareContacts(d.messaging),
    identity: () => shareIdentity(d.messaging),
    members: async () => (d.live ? d.collab.members(d.fileId) : []),
    share: (recipients) => d.share(recipients),
    changeRole: (fp, role) => d.collab.changeMemberRole(d.fileId, fp, role),
    remove: (fp) => d.collab.removeMember(d.fileId, fp),
    async stopSharing() {
      await d.flush();
      await d.collab.stopSharing(d.fileId);
      d.stopped();
    },
    async leave() {
      await d.collab.leave(d.fileId);
      d.left();
    },
    async sendCopy(recipients) {
      if (!d.sendCopy) throw new Error("Sending needs Connect, which needs the service.");
      await d.flush();
      return d.sendCopy(d.fileId, recipients);
    },
  };
}
