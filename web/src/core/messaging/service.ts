// The service's messaging routes ("/api/v1/messaging/…") as the messaging
// runtime uses them: JSON in and out, a refusal read into its code and
// sentence. The bodies are the ones tests/service-double/CONTRACT.md fixes.
import type { ConnectIntro } from "@ferngrove/crypto";
import { apiFetch, outsideFetch } from "../api/client";

export type Json = Record<string, unknown>;

export interface SealedValue {
  v: number;
  nonce: string;
  ciphertext: string;
}

export interface Envelope {
  v: 1;
  from: string;
  to: string;
  messageId: string;
  sentAt: string;
  sealed: SealedValue;
  signature: string;
  // A group's envelope: its sealed value is under the group's key of this epoch.
  group?: { id: string; epoch: number };
}

export interface PublicIdentity {
  fingerprint: string;
  publicKey: string;
  signingKey: string | null;
}

export interface MailboxEntry {
  id: string;
  envelope: Envelope;
  receivedAt: string;
}

export type LinkIntro = ConnectIntro;

export interface ConnectRequest {
  requestId: string;
  linkId: string;
  from: string;
  to: string;
  publicKey: string;
  signingKey: string | null;
  intro: LinkIntro;
  filedAt: number;
  status: "pending" | "accepted" | "rejected";
}

export interface ConnectLinkInfo {
  linkId: string;
  owner: string;
  card: SealedValue;
  expiresAt: number;
}

// A refusal of the service (status and code), or no answer at all (status
// undefined, code "service_unreachable").
export class MessagingServiceError extends Error {
  // `detail`: the rest of the refusal's body (a next posting slot, an epoch).
  constructor(readonly code: string, message: string, readonly status?: number, readonly detail: Json = {}) {
    super(message);
    this.name = "MessagingServiceError";
  }
}

export type Requester = (path: string, init: { method: string; body?: string }) => Promise<Response>;
// Uploads go to the address a presign answered, outside the service's API.
export type Uploader = (url: string, init: { method: string; headers: Record<string, string>; body: Uint8Array }) => Promise<Response>;

export interface MediaGrant {
  mediaId: string;
  upload: { url: string; method: string; headers: Record<string, string> };
  expiresAt: number;
}

// The product's requests: the service client under the sign-in session.
export const sessionRequester: Requester = (path, init) =>
  apiFetch(path, { auth: "session", throwOnError: false, method: init.method, body: init.body });

const BASE = "/api/v1/messaging/";
const enc = encodeURIComponent;

const outsideUploader: Uploader = (url, init) => outsideFetch(url, { ...init, body: init.body as BodyInit });

async function refusal(response: Response): Promise<MessagingServiceError> {
  let o: Json = {};
  try { o = ((await response.json()) ?? {}) as Json; } catch { /* an unreadable body is read as none */ }
  const code = typeof o.code === "string" && o.code ? o.code : `service_request_failed_${response.status}`;
  return new MessagingServiceError(code, typeof o.error === "string" ? o.error : code, response.status, o);
}

async function reach(work: () => Promise<Response>): Promise<Response> {
  try {
    return await work();
  } catch (e) {
    throw new MessagingServiceError("service_unreachable", e instanceof Error ? e.message : String(e));
  }
}

// JSON calls under one base path of the service: a refusal read into its
// code and sentence, no answer into "service_unreachable".
export function serviceCaller(base: string, request: Requester = sessionRequester) {
  return async function call<T>(method: string, path: string, body?: Json): Promise<T> {
    const response = await reach(() => request(base + path, { method, body: body === undefined ? undefined : JSON.stringify(body) }));
    if (!response.ok) throw await refusal(response);
    let answer: unknown = null;
    try { answer = await response.json(); } catch { /* an unreadable body is read as none */ }
    return (answer && typeof answer === "object" ? answer : {}) as T;
  };
}

// A timeline's record as the service keeps it (tests/service-double/CONTRACT.md, Timelines).
export interface IndexRecord {
  seq: number;
  id: string;
  owner: string;
  author: string;
  kind: "post" | "comment" | "like";
  postId: string | null;
  epoch?: number;
  sealed?: SealedValue;
  signature?: string;
  createdAt?: string;
  deleted: boolean;
}
export interface OwnIndex {
  owner: string;
  epoch: number;
  members: string[];
  postsInWindow: number;
  nextSlotAt: number | null;
}
export type UnsignedIndexRecord = { v: 1; owner: string; author: string; kind: IndexRecord["kind"]; postId?: string; epoch: number; sealed: SealedValue };

export function messagingService(request: Requester = sessionRequester, upload: Uploader = outsideUploader) {
  const call = serviceCaller(BASE, request);
  const index = serviceCaller("/api/v1/index", request);
  return {
    timeline: {
      index: () => index<{ own: OwnIndex | null; following: { owner: string; epoch: number }[] }>("GET", ""),
      setMembers: (epoch: number, members: string[]) => index<OwnIndex>("PUT", "/members", { epoch, members }),
      read: (owner: string, after: number, limit = 500) =>
        index<{ records: IndexRecord[]; cursor: number; more: boolean }>("POST", "/read", { owner, after, limit }),
      put: (id: string, record: UnsignedIndexRecord & { signature: string }) =>
        index<IndexRecord>("PUT", `/records/${enc(id)}`, record as unknown as Json),
      remove: (id: string) => index<{ id: string; deleted: boolean }>("DELETE", `/records/${enc(id)}`),
    },
    registerKey: (publicKey: string) => call<PublicIdentity>("PUT", "keys", { publicKey }),
    ownIdentity: async () => (await call<{ identity: PublicIdentity | null }>("GET", "keys")).identity,
    identityOf: (fingerprint: string) => call<PublicIdentity>("GET", `keys?fingerprint=${enc(fingerprint)}`),
    announceSigningKey: (fingerprint: string, signingKey: string, signature: string) =>
      call<PublicIdentity>("POST", "signing-key", { fingerprint, signingKey, signature }),
    send: (envelope: Envelope) => call<{ messageId: string; duplicate: boolean }>("POST", "send", { to: envelope.to, envelope: envelope as unknown as Json }),
    mailbox: (after: string | null, limit = 100) =>
      call<{ messages: MailboxEntry[]; cursor: string | null; more: boolean }>(
        "GET", `mailbox?limit=${limit}${after ? `&after=${enc(after)}` : ""}`),
    ack: (ids: string[]) => call<{ acked: number }>("POST", "mailbox/ack", { ids }),
    signal: (to: string, signal: Json) => call<{ sent: boolean }>("POST", "signal", { to, signal }),
    signals: async () => (await call<{ signals: { from: string; signal: Json; at: number }[] }>("GET", "signal")).signals,
    block: (fingerprint: string, blocked: boolean) => call<{ blocked: boolean }>("POST", "block", { fingerprint, blocked }),
    disconnect: (fingerprint: string) => call<{ disconnected: boolean }>("POST", "disconnect", { fingerprint }),
    createLink: (body: { linkId: string; card: SealedValue; maxUses: number; expiresAt: number }) =>
      call<{ linkId: string; expiresAt: number; maxUses: number; uses: number }>("POST", "connect-links", body as unknown as Json),
    revokeLink: (linkId: string) => call<Json>("DELETE", `connect-links/${enc(linkId)}`),
    connectInfo: (linkId: string) => call<ConnectLinkInfo>("GET", `connect-info/${enc(linkId)}`),
    connectRequest: (linkId: string, intro: LinkIntro) =>
      call<ConnectRequest>("POST", "connect-requests", { linkId, intro: intro as unknown as Json }),
    connectRequests: () => call<{ incoming: ConnectRequest[]; outgoing: ConnectRequest[] }>("GET", "connect-requests"),
    accept: (requestId: string) => call<ConnectRequest>("POST", `connect-requests/${enc(requestId)}/accept`, {}),
    reject: (requestId: string) => call<ConnectRequest>("POST", `connect-requests/${enc(requestId)}/reject`, {}),
    report: async (body: { fingerprint: string; reason: string; details?: string }) => {
      const response = await reach(() => request("/api/v1/reports", { method: "POST", body: JSON.stringify({ kind: "messaging-contact", ...body }) }));
      if (!response.ok) throw await refusal(response);
      return (await response.json()) as { reportId: string };
    },
    presignMedia: (body: { size: number; sha256: string; recipients: string[] }) => call<MediaGrant>("POST", "media/presign", body),
    async uploadMedia(grant: MediaGrant, bytes: Uint8Array): Promise<void> {
      const response = await reach(() => upload(grant.upload.url, { method: "PUT", headers: grant.upload.headers, body: bytes }));
      if (!response.ok) throw await refusal(response);
    },
    async downloadMedia(mediaId: string): Promise<Uint8Array> {
      const response = await reach(() => request(`${BASE}media/download/${enc(mediaId)}`, { method: "GET" }));
      if (!response.ok) throw await refusal(response);
      return new Uint8Array(await response.arrayBuffer());
    },
  };
}
export type MessagingService = ReturnType<typeof messagingService>;
