// The booking page's conversation with the service and what each answer
// says to the guest. The link's secret (the fragment) is only ever handed
// to the engine; requests carry the slug, the sealed booking and the proof.
import { SESSION_CSRF_HEADER, SESSION_CSRF_VALUE } from "../../core/api/client";

export const TEXT = {
  engine: "This page couldn't load its secure booking engine. Reload to try again.",
  invalid: "This booking link isn't complete. Ask for the link again and open it exactly as it was sent.",
  unavailable: "This booking link is no longer available.",
  unreadable: "This booking page couldn't be read with this link. Ask for the link again.",
  rateLimited: "Too many requests right now. Please wait a moment and try again.",
  server: "Something went wrong on our side. Please try again.",
  taken: "That time was just taken. Please pick another.",
  inPast: "That time has already started. Please pick another.",
  refreshed: "Availability was refreshed. Please pick a time again. If this keeps happening, check your device's date and time.",
  noteTooLong: "Your note is too long. Please shorten it.",
  prepare: "We couldn't prepare your booking. Please try again.",
  changed: "Availability just changed. Please pick a time again.",
  full: "This link can't take more bookings right now. Please try again later.",
  human: "We couldn't verify you're human. Please try again.",
} as const;

// How a failed step ends: a message, and whether the times are read again
// (the guest then picks from what is open now).
export interface Outcome { text: string; reload: boolean; fatal?: boolean }

export interface SeedAnswer { ciphertext: string; openSlotIds: string[]; version: number }
export type SeedResult = { ok: true; seed: SeedAnswer } | { ok: false; text: string };

const isSeed = (o: unknown): o is SeedAnswer => {
  const s = o as Partial<SeedAnswer> | null;
  return !!s && typeof s.ciphertext === "string" && Array.isArray(s.openSlotIds) && s.openSlotIds.every((x) => typeof x === "string")
    && Number.isInteger(s.version);
};

export type Fetch = (url: string, init?: RequestInit) => Promise<Response>;

// The published snapshot: no credentials and no cache, so an old copy never
// offers a taken time and no cookie of the owner's service travels.
export async function readSeed(base: string, slug: string, fetchFn: Fetch = fetch): Promise<SeedResult> {
  let res: Response;
  try {
    res = await fetchFn(`${base}/api/v1/schedule/${encodeURIComponent(slug)}`, { credentials: "omit", cache: "no-store" });
  } catch {
    return { ok: false, text: TEXT.server };
  }
  if (res.status === 410) return { ok: false, text: TEXT.unavailable };
  if (res.status === 429) return { ok: false, text: TEXT.rateLimited };
  if (!res.ok) return { ok: false, text: TEXT.server };
  const body = await res.json().catch(() => null);
  return isSeed(body) ? { ok: true, seed: body } : { ok: false, text: TEXT.server };
}

// The engine's planning failures ("code: detail"), by their codes.
export function planFailure(error: unknown): Outcome {
  const message = error instanceof Error ? error.message : String(error);
  const code = message.split(":")[0];
  switch (code) {
    case "scheduling_invalid_booking": {
      const at = message.indexOf("booking is invalid: ");
      const what = at >= 0 ? message.slice(at + "booking is invalid: ".length) : "";
      return { text: what ? what.charAt(0).toUpperCase() + what.slice(1) + "." : TEXT.prepare, reload: false };
    }
    case "scheduling_slot_taken":
    case "scheduling_slot_not_offered": return { text: TEXT.taken, reload: true };
    case "scheduling_slot_in_past": return { text: TEXT.inPast, reload: true };
    case "scheduling_snapshot_expired": return { text: TEXT.refreshed, reload: true };
    case "scheduling_booking_too_large": return { text: TEXT.noteTooLong, reload: false };
    default: return { text: TEXT.prepare, reload: false };
  }
}

export type ClaimResult = { booked: true; claimId: string } | ({ booked: false } & Outcome);

// The service's answer to a claim.
export function claimAnswer(status: number, body: unknown): ClaimResult {
  const o = (body && typeof body === "object" ? body : {}) as { claimId?: unknown; code?: unknown };
  const code = typeof o.code === "string" ? o.code : "";
  if ((status === 200 || status === 201) && typeof o.claimId === "string" && o.claimId) return { booked: true, claimId: o.claimId };
  if (status === 409 && code === "snapshot_stale") return { booked: false, text: TEXT.changed, reload: true };
  if (status === 409 && (code === "slot_unavailable" || code === "slot_unknown")) return { booked: false, text: TEXT.taken, reload: true };
  if (status === 410) return { booked: false, text: TEXT.unavailable, reload: false, fatal: true };
  if (status === 429) return { booked: false, text: TEXT.rateLimited, reload: false };
  if (status === 507) return { booked: false, text: TEXT.full, reload: false };
  if (status === 413) return { booked: false, text: TEXT.noteTooLong, reload: false };
  if (status === 403 && (code === "turnstile_missing" || code === "turnstile_rejected")) return { booked: false, text: TEXT.human, reload: false };
  return { booked: false, text: TEXT.server, reload: false };
}

const PROOF = /^[0-9a-f]{64}$/;

// Base64 of the UTF-8 JSON of the sealed booking, as the claim carries it.
export function sealedBookingText(sealed: unknown): string {
  const bytes = new TextEncoder().encode(JSON.stringify(sealed));
  let bin = "";
  for (const b of bytes) bin += String.fromCharCode(b);
  return btoa(bin);
}

export interface ClaimToPost { version: number; slotId: string; sealedBooking: unknown; proof: string }

export async function postClaim(base: string, slug: string, sealed: ClaimToPost, botToken: string | undefined, fetchFn: Fetch = fetch): Promise<ClaimResult> {
  // A proof of another form is a fault of this page's engine; the service
  // would refuse it, so it is not sent.
  if (!PROOF.test(sealed.proof)) throw new Error("schedule_proof_malformed");
  const headers: Record<string, string> = { "Content-Type": "application/json", [SESSION_CSRF_HEADER]: SESSION_CSRF_VALUE };
  if (botToken) headers["X-Turnstile-Token"] = botToken;
  let res: Response;
  try {
    res = await fetchFn(`${base}/api/v1/schedule/${encodeURIComponent(slug)}/claims`, {
      method: "POST", credentials: "omit", cache: "no-store", headers,
      body: JSON.stringify({ version: sealed.version, slotId: sealed.slotId, sealedBooking: sealedBookingText(sealed.sealedBooking), proof: sealed.proof }),
    });
  } catch {
    return { booked: false, text: TEXT.server, reload: false };
  }
  return claimAnswer(res.status, await res.json().catch(() => null));
}

// The slug of "/schedule/{slug}" (a trailing "/" allowed).
export function slugFromPath(path: string): string | null {
  const m = /^\/schedule\/([^/]+)\/?$/.exec(path);
  if (!m) return null;
  try { return decodeURIComponent(m[1]); } catch { return null; }
}

export function guestTimezone(): string {
  try { return Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC"; } catch { return "UTC"; }
}
