// Copies of Files sent in chats ("Send a copy"): each person gets a File of
// their own, and the sender's later edits stay with the sender. A received
// copy is saved into the user's files once per message, whatever the
// number of presses, windows or devices: the message keeps what it became
// ("importedAs"), and the File it becomes is named after the message, so
// two devices that save it land on the same File.
import { live } from "../model/records";
import { directConversationId, type MessagingRuntime } from "../messaging/runtime";
import { readFileCopy } from "../messaging/fileCopy";
import { applyPlan, type IdentityAdapter } from "../store/identity";
import type { RecordStore } from "../store/records";
import type { FilesService } from "../workspace/files";

export const unreached = (name: string) => `Couldn't reach ${name}. Send again to retry.`;

export const copiedFileId = (messageId: string) => `copy-${messageId.replace(/[^A-Za-z0-9_-]/g, "").slice(0, 80)}`;

export interface FileCopyDeps {
  own: RecordStore;
  files: FilesService;
  messaging: () => Promise<MessagingRuntime>;
  identity: () => Promise<IdentityAdapter>;
  now: () => string;
  changed: (collections: string[]) => void;
}

export function fileCopies(deps: FileCopyDeps) {
  const saving = new Map<string, Promise<string>>();

  // Sends the File as it is now to each person; answers those it did not reach.
  async function send(fileId: string, recipients: readonly { fingerprint: string; name: string }[]): Promise<string[]> {
    const opened = await deps.files.open(fileId);
    if (!opened) throw new Error("v2_file_not_found");
    const snapshot = { title: String(opened.catalog.title || opened.catalog.derivedTitle || ""), format: String(opened.file.format ?? "markdown"), content: String(opened.file.content ?? "") };
    const m = await deps.messaging();
    const missed: string[] = [];
    for (const r of recipients) {
      try {
        const sent = await m.sendFile(directConversationId(r.fingerprint), fileId, snapshot);
        if (sent.status !== "sent") missed.push(r.name);
      } catch {
        missed.push(r.name);
      }
    }
    return missed;
  }

  async function importOnce(messageId: string): Promise<string> {
    const message = await deps.own.transaction(async (tx) => (await tx.get("messages", messageId)) ?? null);
    if (!message || !live(message) || message.direction !== "received" || message.type !== "file") throw new Error("v2_messaging_message_not_found");
    if (typeof message.importedAs === "string" && message.importedAs) return message.importedAs;
    const read = readFileCopy(message.content);
    if (!read.ok) throw new Error(read.reason);
    const m = await deps.messaging();
    const snapshot = await m.fileData(read.copy);
    const id = copiedFileId(messageId);
    const existing = await deps.files.getCatalog(id);
    if (!existing) {
      try {
        await deps.files.create({ id, title: snapshot.title, format: snapshot.format, content: snapshot.content, profileId: "human" });
      } catch (e) {
        // Made meanwhile (another window or device): that one stands.
        if (!(e instanceof Error) || e.message !== "v2_file_identity_exists") throw e;
      }
    }
    const identity = await deps.identity();
    const done = await deps.own.transaction(async (tx) => {
      const current = await tx.get("messages", messageId);
      if (!current) throw new Error("v2_messaging_message_not_found");
      const plan = identity.importMessage({ message: current, kind: "file", targetId: id, now: deps.now() });
      await applyPlan(tx, plan);
      return plan.targetId;
    });
    deps.changed(["messages"]);
    return done;
  }

  return {
    send,
    // The File the copy became: saved once, answered again after.
    save(messageId: string): Promise<string> {
      let p = saving.get(messageId);
      if (!p) {
        p = importOnce(messageId).finally(() => saving.delete(messageId));
        saving.set(messageId, p);
      }
      return p;
    },
  };
}
export type FileCopies = ReturnType<typeof fileCopies>;
