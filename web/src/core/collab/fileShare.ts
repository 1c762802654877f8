// What the Share dialog works with, for a File or a folder of them: the
// connected people who can be chosen, the people already in, and the
// changes the dialog makes. The note editor makes its own (it shares the
// text as the editor holds it); the Desk makes these from the stored File.
import type { MessagingHandle } from "../messaging/open";
import type { FilesService } from "../workspace/files";
import type { CollabRuntime, Recipient } from "./runtime";

export interface SharePerson {
  fingerprint: string;
  name: string;
}

export interface ShareMember {
  fingerprint: string | null;
  role: string;
}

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
  // Sending a copy is offered (not for a folder).
  copies: boolean;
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
    kind: "note", self, owner, shared: !!entry, copies: !!deps.sendCopy,
    contacts: () => shareContacts(deps.messaging),
    identity: () => shareIdentity(deps.messaging),
    members: async () => (entry ? deps.collab.members(file.id) : []),
    async share(recipients) {
      const opened = await deps.files.open(file.id);
      if (!opened) throw new Error("v2_file_not_found");
      const { failed } = await deps.collab.shareFile({ fileId: file.id, title: file.title, content: String(opened.file.content ?? ""), recipients });
      deps.changed(failed ? `The note was shared, but ${failed} invitation${failed === 1 ? "" : "s"} didn't go out. Share again to retry.` : "The note is shared.");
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

// The Share dialog of a folder: each of its notes is shared with the
// chosen people, as one folder share they find together under its name.
export async function folderShareHost(
  deps: ShareHostDeps, folder: { id: string; name: string }, notes: () => Promise<{ id: string; title: string }[]>,
): Promise<ShareHost> {
  const self = await shareIdentity(deps.messaging);
  const refuse = async () => { throw new Error("v2_collab_folder_action"); };
  return {
    kind: "folder", self, owner: true, shared: false, copies: false,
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
