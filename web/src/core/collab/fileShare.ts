// What the Share dialog works with, for a File or a folder of them: the
// connected people who can be chosen, the people already in, and the
// changes the dialog makes. The note editor makes its own (it shares the
// text as the editor holds it); the Desk makes these from the stored File.
import type { MessagingHandle } from "../messaging/open";
import type { FilesService } from "../workspace/files";
import type { FolderRecord, FoldersService } from "../workspace/folders";
import type { StoreChanges } from "../workspace/changes";
import type { Rec } from "../model/records";
import { findEmbeds } from "../notes/blocks";
import type { CollabRuntime, Recipient } from "./runtime";

export interface SharePerson {
  fingerprint: string;
  name: string;
}

export interface ShareMember {
  fingerprint: string | null;
  role: string;
}

export type ShareWay = "collaborate" | "copy";

export interface ShareHost {
  // What is shared, as the dialog's sentences name it ("note", "folder").
  kind: string;
  contacts(): Promise<SharePerson[]>;
  members(): Promise<ShareMember[]>;
  // This account's fingerprint once its messaging identity is ready; null
  // while it is not (nothing can be shared then).
  identity(): Promise<string | null>;
  self: string | null;
  owner: boolean;
  shared: boolean;
  // The ways of sharing offered: a note is worked on together or sent as a
  // copy (when Connect can send it), the other kinds only sent as a copy,
  // a folder only shared to work on together (no choice shown).
  ways: ShareWay[];
  share(recipients: Recipient[]): Promise<void>;
  changeRole(fingerprint: string, role: string): Promise<void>;
  remove(fingerprint: string): Promise<void>;
  stopSharing(): Promise<void>;
  leave(): Promise<void>;
  // Sends a copy to each; answers the names of those it did not reach.
  sendCopy(recipients: SharePerson[]): Promise<string[]>;
}

export const IDENTITY_NOT_READY = "Your sharing identity is not ready yet.";
export const RECIPIENTS_LOADING = "Wait for the current recipients to load before sharing.";
export const PEOPLE_GONE = "Some selected people are no longer available. Review the selection before sharing.";
export const SHARING_FAILED = "Something went wrong while sharing.";
export const embeddedNotShared = (n: number) => `The main file was shared, but ${n} embedded file(s) could not be shared.`;

// What the owner is told once a note is shared: the invitations that did
// not go out and the embedded Files that could not come along.
export function sharedNotice(failed: number, embedsLeft: number): string {
  const head = failed ? `The note was shared, but ${failed} invitation${failed === 1 ? "" : "s"} didn't go out. Share again to retry.` : "The note is shared.";
  return embedsLeft ? (failed ? `${head} ${embeddedNotShared(embedsLeft)}` : embeddedNotShared(embedsLeft)) : head;
}

// The Files a note embeds ("{{embed [[Title]]}}") go to the same people, so
// that they can read what the note shows. An embedded File that cannot go
// (of a kind that is not worked on together, someone else's share, or
// whose share failed) is counted; a title that names no File embeds
// nothing. Answers how many could not be shared.
export async function shareEmbedded(
  deps: { collab: CollabRuntime; files: FilesService }, note: { fileId: string; content: string; recipients: readonly Recipient[] },
): Promise<number> {
  const titles = [...new Set(findEmbeds(note.content).flatMap((e) => (e.title ? [e.title.toLowerCase()] : [])))];
  if (!titles.length) return 0;
  const all = (await deps.files.list()).filter((f: Rec) => !f.trashedAt && !f.deleted && f.id !== note.fileId);
  let left = 0;
  for (const title of titles) {
    const file = all.find((f: Rec) => String(f.title || f.derivedTitle || "").toLowerCase() === title);
    if (!file) continue;
    try {
      if (file.format !== "markdown") throw new Error("v2_collab_kind_not_shared");
      const opened = await deps.files.open(String(file.id));
      if (!opened) throw new Error("v2_file_not_found");
      const { failed } = await deps.collab.shareFile({
        fileId: String(file.id), title: String(file.title || file.derivedTitle || ""), content: String(opened.file.content ?? ""), recipients: note.recipients,
      });
      if (failed >= note.recipients.length) left++;
    } catch {
      left++;
    }
  }
  return left;
}

// A refusal that is already a sentence for people is shown as it is; a
// code or a fault of the machinery reads as the general failure.
export function sharingError(e: unknown): string {
  const m = e instanceof Error ? e.message : String(e);
  return e instanceof Error && e.name === "CollabFailure" && !/^v2_/.test(m) && /[.!?]$/.test(m) ? m : SHARING_FAILED;
}

// The connected, unblocked contacts by the name this account knows them by.
export async function shareContacts(messaging: MessagingHandle | undefined): Promise<SharePerson[]> {
  const m = await messaging?.open();
  const all = m ? await m.read.contacts() : [];
  return all.filter((c) => c.status === "connected" && !c.blocked).map((c) => ({
    fingerprint: String(c.fingerprint), name: String(c.nickname || c.displayName || String(c.fingerprint).slice(0, 8)),
  }));
}

export async function shareIdentity(messaging: MessagingHandle | undefined): Promise<string | null> {
  try {
    const m = await messaging?.open();
    return m ? (await m.ready()).fingerprint : null;
  } catch {
    return null;
  }
}

export interface ShareHostDeps {
  collab: CollabRuntime;
  messaging: MessagingHandle | undefined;
  files: FilesService;
  // Copies travel as chat messages (core/sharing's file copies).
  sendCopy?: (fileId: string, recipients: SharePerson[]) => Promise<string[]>;
  changed: (text: string) => void;
}

// The Share dialog of a stored File: its text as saved is what a new share
// starts from.
export async function fileShareHost(deps: ShareHostDeps, file: { id: string; title: string }): Promise<ShareHost> {
  const entry = await deps.collab.entryFor(file.id);
  const self = await shareIdentity(deps.messaging);
  const owner = !entry || entry.owner === self;
  return {
    kind: "note", self, owner, shared: !!entry, ways: deps.sendCopy ? ["collaborate", "copy"] : ["collaborate"],
    contacts: () => shareContacts(deps.messaging),
    identity: () => shareIdentity(deps.messaging),
    members: async () => (entry ? deps.collab.members(file.id) : []),
    async share(recipients) {
      const opened = await deps.files.open(file.id);
      if (!opened) throw new Error("v2_file_not_found");
      const content = String(opened.file.content ?? "");
      const { failed } = await deps.collab.shareFile({ fileId: file.id, title: file.title, content, recipients });
      const left = await shareEmbedded(deps, { fileId: file.id, content, recipients });
      deps.changed(sharedNotice(failed, left));
    },
    changeRole: (fp, role) => deps.collab.changeMemberRole(file.id, fp, role),
    remove: (fp) => deps.collab.removeMember(file.id, fp),
    stopSharing: () => deps.collab.stopSharing(file.id),
    leave: () => deps.collab.leave(file.id),
    async sendCopy(recipients) {
      if (!deps.sendCopy) throw new Error("Sending needs Connect, which needs the service.");
      return deps.sendCopy(file.id, recipients);
    },
  };
}

// Whether a File of this kind is offered to share: the kinds made to be
// shared, except images (their picture is media of this device, which a
// copy does not carry yet).
export const shareableKind = (kind: { collaboration: string }) => kind.collaboration !== "none" && kind.collaboration !== "image";

// The Share dialog of a File of another kind than a note: worked on
// together only where its editor binds a live document (notes for now), so
// it is sent as a copy.
export async function copyShareHost(deps: ShareHostDeps, file: { id: string; kind: string }): Promise<ShareHost> {
  if (!deps.sendCopy) throw new Error("Sending needs Connect, which needs the service.");
  const send = deps.sendCopy;
  const self = await shareIdentity(deps.messaging);
  const refuse = async () => { throw new Error("v2_collab_copy_only"); };
  return {
    kind: file.kind, self, owner: true, shared: false, ways: ["copy"],
    contacts: () => shareContacts(deps.messaging),
    identity: () => shareIdentity(deps.messaging),
    members: async () => [],
    share: refuse, changeRole: refuse, remove: refuse, stopSharing: refuse, leave: refuse,
    sendCopy: (recipients) => send(file.id, recipients),
  };
}

// A folder and the folders inside it, however deep (a loop that came in
// through sync is followed once).
export function folderTree(folders: readonly Pick<FolderRecord, "id" | "parentId">[], rootId: string): Set<string> {
  const tree = new Set([rootId]);
  for (let grew = true; grew;) {
    grew = false;
    for (const f of folders) {
      if (f.parentId && tree.has(f.parentId) && !tree.has(f.id)) {
        tree.add(f.id);
        grew = true;
      }
    }
  }
  return tree;
}

// The notes of a folder and of its sub-folders, not in the trash.
export async function folderNotes(files: FilesService, folders: FoldersService, folderId: string): Promise<{ id: string; title: string }[]> {
  const tree = folderTree(await folders.list(), folderId);
  const all = await files.list({ format: "markdown" });
  return all.filter((f: Rec) => typeof f.folderId === "string" && tree.has(f.folderId) && !f.trashedAt && !f.deleted)
    .map((f: Rec) => ({ id: String(f.id), title: String(f.title || f.derivedTitle || "") }));
}

export interface FolderFollowDeps {
  collab: CollabRuntime;
  files: FilesService;
  folders: FoldersService;
  changes: StoreChanges;
  // How long after the last change of the Files the shared folders are
  // looked through: a note being written goes once its writer pauses.
  delayMs?: number;
}

// Notes made in (or moved into) a folder this account shared reach the
// folder's people. Only this window's own writes start a look: another
// window or device follows what it wrote itself, so one note is never
// shared twice. Answers the function that stops following.
export function followSharedFolders(deps: FolderFollowDeps): { stop(): void; run(): Promise<void> } {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let running: Promise<void> | null = null;
  let again = false;
  let stopped = false;
  const pass = async () => {
    const shares = await deps.collab.folderShares();
    for (const share of shares) {
      if (stopped) return;
      const notes = await folderNotes(deps.files, deps.folders, share.folderId);
      await deps.collab.followFolder(share, notes.map((n) => ({
        fileId: n.id, title: n.title,
        content: async () => {
          const opened = await deps.files.open(n.id);
          return opened && !opened.file.trashedAt ? String(opened.file.content ?? "") : null;
        },
      })));
    }
  };
  const run = (): Promise<void> => {
    if (running) {
      again = true;
      return running;
    }
    running = pass().catch((e: unknown) => console.warn("[collab] a shared folder's new notes did not go out", e)).finally(() => {
      running = null;
      if (again && !stopped) {
        again = false;
        void run();
      }
    });
    return running;
  };
  const off = deps.changes.subscribe((names, origin) => {
    if (origin === "elsewhere" || stopped || (!names.has("files") && !names.has("folders"))) return;
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => { timer = null; void run(); }, deps.delayMs ?? 2500);
  });
  return {
    run,
    stop() {
      stopped = true;
      off();
      if (timer) clearTimeout(timer);
    },
  };
}

// The Share dialog of a folder: each of its notes (its sub-folders' too)
// is shared with the chosen people, as one folder share they find together
// under its name; notes added to it later follow.
export async function folderShareHost(
  deps: ShareHostDeps, folder: { id: string; name: string }, notes: () => Promise<{ id: string; title: string }[]>,
): Promise<ShareHost> {
  const self = await shareIdentity(deps.messaging);
  const refuse = async () => { throw new Error("v2_collab_folder_action"); };
  return {
    kind: "folder", self, owner: true, shared: false, ways: [],
    contacts: () => shareContacts(deps.messaging),
    identity: () => shareIdentity(deps.messaging),
    members: async () => [],
    async share(recipients) {
      const files = await notes();
      if (!files.length) throw new FolderEmpty();
      const { shared, failed } = await deps.collab.shareFolder({
        folderId: folder.id, folderName: folder.name, recipients,
        files: async () => {
          const out: { fileId: string; title: string; content: string }[] = [];
          for (const f of files) {
            const opened = await deps.files.open(f.id);
            if (opened) out.push({ fileId: f.id, title: f.title, content: String(opened.file.content ?? "") });
          }
          return out;
        },
      });
      const notesText = `${shared} note${shared === 1 ? "" : "s"}`;
      deps.changed(failed ? `The folder was shared (${notesText}), but ${failed} invitation${failed === 1 ? "" : "s"} didn't go out. Share again to retry.`
        : `The folder is shared: ${notesText}.`);
    },
    changeRole: refuse, remove: refuse, stopSharing: refuse, leave: refuse,
    sendCopy: async () => [],
  };
}

export class FolderEmpty extends Error {
  constructor() {
    super("This folder has no notes to share yet.");
    this.name = "CollabFailure";
  }
}
