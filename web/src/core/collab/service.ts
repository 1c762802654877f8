// The service's collaboration routes ("/api/v1/collab…") as live sessions
// and sharing use them; the bodies are the ones
// tests/service-double/CONTRACT.md fixes.
import { serviceCaller, sessionRequester, type Requester } from "../messaging/service";
import type { DocStatus } from "./session";

export interface GroupMember {
  fingerprint: string | null;
  role: string;
}

export interface CollabGroup {
  groupId: string;
  owner: string | null;
  members: GroupMember[];
  docs: string[];
  role?: string;
}

// A shared File's text, or its signed comments.
export type DocKind = "text" | "comments";

const enc = encodeURIComponent;

export function collabService(request: Requester = sessionRequester) {
  const call = serviceCaller("/api/v1/collab", request);
  return {
    createGroup: (members: GroupMember[]) => call<CollabGroup>("POST", "/groups", { members: members.map((m) => ({ fingerprint: m.fingerprint, role: m.role })) }),
    group: (groupId: string) => call<CollabGroup>("GET", `/groups/${enc(groupId)}`),
    members: (groupId: string) => call<{ members: GroupMember[]; role: string }>("GET", `/groups/${enc(groupId)}/members`),
    setMember: (groupId: string, fingerprint: string, role: string) => call<GroupMember>("POST", `/groups/${enc(groupId)}/members`, { fingerprint, role }),
    removeMember: (groupId: string, fingerprint: string) => call<{ removed: boolean }>("DELETE", `/groups/${enc(groupId)}/members/${enc(fingerprint)}`),
    endGroup: (groupId: string) => call<{ ended: boolean }>("DELETE", `/groups/${enc(groupId)}`),
    createDoc: (groupId: string, kind: DocKind = "text") => call<DocStatus & { docId: string; kind: DocKind }>("POST", "/docs", { groupId, kind }),
    docs: (groupId: string) => call<{ docs: (DocStatus & { docId: string; kind: DocKind })[] }>("GET", `/groups/${enc(groupId)}/docs`),
    doc: (docId: string) => call<DocStatus & { docId: string; groupId: string }>("GET", `/docs/${enc(docId)}`),
    snapshot: async (docId: string) => {
      try {
        return await call<{ seq: number; data: string }>("GET", `/docs/${enc(docId)}/snapshot`);
      } catch (e) {
        if ((e as { code?: string }).code === "collab_snapshot_none") return null;
        throw e;
      }
    },
    putSnapshot: (docId: string, seq: number, data: string) => call<{ seq: number }>("POST", `/docs/${enc(docId)}/snapshot`, { seq, data }),
    postUpdate: (docId: string, data: string) => call<{ seq: number }>("POST", `/docs/${enc(docId)}/updates`, { data }),
  };
}
export type CollabService = ReturnType<typeof collabService>;
