// The "Scheduling links" area: what the owner's calendar and the guest's
// booking page call of the record store engine's scheduling family (the
// service's side runs in the service).
import type { StoreModule } from "@ferngrove/store-wasm";
import { storeWasm } from "../engines/store";
import { bindOperations, json, loadOperations, parsed, type AreaSpec, type Operations } from "./adapter";
import type { Rec } from "../model/records";

export const SCHEDULING_OPERATIONS = [
  "v2SchedulingBookingEventId", "v2SchedulingCreateLink", "v2SchedulingDecodeSecret", "v2SchedulingEncodeSlug",
  "v2SchedulingMaterializeBooking", "v2SchedulingOpenSnapshot", "v2SchedulingPlanClaim", "v2SchedulingPublicationCoverage",
  "v2SchedulingPublishLinkSealed", "v2SchedulingRevokeLink", "v2SchedulingSealClaim", "v2SchedulingSlotsInTimezone",
  "v2SchedulingValidateSlug",
] as const;

export const SCHEDULING_AREA: AreaSpec<(typeof SCHEDULING_OPERATIONS)[number]> = {
  area: "Scheduling links", context: "Scheduling links require store-WASM", operations: SCHEDULING_OPERATIONS, plural: true,
};

export interface WeekdayRange { start: string; end: string }

export interface SchedulingLink extends Rec {
  id: string;
  name: string;
  durationMinutes: number;
  timezone: string;
  weekdayHours: WeekdayRange[][];
  spacingMinutes: number;
  bufferBeforeMinutes: number;
  bufferAfterMinutes: number;
  noticeMinutes: number;
  horizonDays: number;
  perDayLimit: number | null;
  blockBusy: boolean;
  videoRoom: boolean;
  // The link's one room: the rooms service's id, its secret (kept on the
  // link, given to guests only inside the sealed snapshot) and the guests'
  // address of it with the secret in its fragment.
  meetingRoomId?: string | null;
  roomSecret?: string | null;
  meetingUrl?: string | null;
  slug: string;
  secret: string;
  ownerPublicKey: string;
  revokedAt: string | null;
  publishedVersion: number;
  publishedAt: string | null;
  coveredUntil: string | null;
  claimsSeen: string[];
  createdAt: string;
  updatedAt: string;
}

export type LinkInput = Pick<SchedulingLink, "name" | "durationMinutes" | "timezone" | "weekdayHours" | "spacingMinutes"
  | "bufferBeforeMinutes" | "bufferAfterMinutes" | "noticeMinutes" | "horizonDays" | "perDayLimit" | "blockBusy" | "videoRoom">
  // Only for a link that has no room yet: the room just made, and where guests open it.
  & { meetingRoomId?: string; meetingOrigin?: string };

export interface BusyTime { start: string; end: string; allDay: boolean; booking: boolean }

export interface Publication extends Rec {
  slug: string;
  version: number;
  coverage: { from: string; until: string; slots: number };
}

// The sealed publication as the engine wrote it, sent to the service as it
// is: most of a megabyte (the sealed snapshot), which read into objects only
// to be written out again for the request cost a third as much as the
// engine's own work. Only its coverage, the engine's last field, is read.
export interface PublicationText {
  text: string;
  coverage: Publication["coverage"];
}

const COVERAGE_FIELD = ',"coverage":';

export function readPublication(text: string): PublicationText {
  const at = text.lastIndexOf(COVERAGE_FIELD);
  let coverage: unknown = null;
  if (at >= 0 && text.endsWith("}")) {
    try {
      coverage = JSON.parse(text.slice(at + COVERAGE_FIELD.length, -1));
    } catch {
      coverage = null;
    }
  }
  const c = coverage as Publication["coverage"] | null;
  const whole = c && typeof c.from === "string" && typeof c.until === "string" && typeof c.slots === "number" ? null : (JSON.parse(text) as Publication);
  return { text, coverage: whole ? whole.coverage : c! };
}

export interface Coverage {
  state: "revoked" | "unpublished" | "outOfDate" | "current";
  publishedAt: string | null;
  coveredUntil: string | null;
  wantedUntil: string;
  ageMinutes: number | null;
  coveredDays: number;
  fraction: number;
}

export interface Slot { id: string; start: string; end: string }
export interface Snapshot extends Rec {
  slug: string;
  version: number;
  name: string;
  durationMinutes: number;
  timezone: string;
  ownerPub: string;
  videoRoom: boolean;
  meetingRoomId?: string;
  meetingUrl?: string;
  slots: Slot[];
}
export interface SlotDays {
  timezone: string;
  days: { day: string; weekday: number; slots: (Slot & { time: string })[] }[];
}

export interface GuestDetails { name: string; email: string; guestTimezone: string; note?: string }
export interface SealedClaim { version: number; slotId: string; sealedBooking: Rec; proof: string }

export interface ReceivedClaim { claimId: string; slotId: string; sealedBooking: string; receivedAt: string }
export interface Materialized {
  claimId: string;
  eventId: string;
  event: Rec;
  person: Rec | null;
  personId: string;
  participation: Rec;
  guest: { name: string; email: string; guestTimezone: string; note: string | null };
}

export function schedulingAdapter(ops: Operations<(typeof SCHEDULING_OPERATIONS)[number]>) {
  const j = json;
  return {
    createLink: (a: { input: LinkInput; existing: SchedulingLink | null; now: string }) =>
      parsed<SchedulingLink>(ops.v2SchedulingCreateLink(j(a.input), a.existing ? j(a.existing) : null, a.now)),
    revokeLink: (a: { link: SchedulingLink; now: string }) => parsed<SchedulingLink>(ops.v2SchedulingRevokeLink(j(a.link), a.now)),
    encodeSlug: (bytes: Uint8Array) => ops.v2SchedulingEncodeSlug(bytes) as string,
    validateSlug: (slug: string) => void ops.v2SchedulingValidateSlug(slug),
    decodeSecret: (fragment: string) => ops.v2SchedulingDecodeSecret(fragment) as string,
    openSnapshot: (a: { ciphertext: string; fragment: string; slug: string; version: number }) =>
      parsed<Snapshot>(ops.v2SchedulingOpenSnapshot(a.ciphertext, a.fragment, a.slug, a.version)),
    slotsInTimezone: (a: { slots: readonly Slot[]; openSlotIds: readonly string[]; timezone: string; now: string }) =>
      parsed<SlotDays>(ops.v2SchedulingSlotsInTimezone(j(a.slots), j(a.openSlotIds), a.timezone, a.now)),
    planClaim: (a: { snapshot: Snapshot; slug: string; fragment: string; slotId: string; openSlotIds: readonly string[]; guest: GuestDetails; now: string }) =>
      parsed<Rec>(ops.v2SchedulingPlanClaim(j(a.snapshot), a.slug, a.fragment, a.slotId, j(a.openSlotIds), j(a.guest), a.now)),
    sealClaim: (a: { plan: Rec; ownerPub: string }) => parsed<SealedClaim>(ops.v2SchedulingSealClaim(j(a.plan), a.ownerPub)),
    publishLinkSealed: (a: { link: SchedulingLink; busy: readonly BusyTime[]; version: number; now: string }) =>
      readPublication(ops.v2SchedulingPublishLinkSealed(j(a.link), j(a.busy), a.version, a.now) as string),
    publicationCoverage: (a: { link: SchedulingLink; now: string }) => parsed<Coverage>(ops.v2SchedulingPublicationCoverage(j(a.link), a.now)),
    bookingEventId: (a: { linkId: string; claimId: string }) => ops.v2SchedulingBookingEventId(a.linkId, a.claimId) as string,
    materializeBooking: (a: { link: SchedulingLink; claim: ReceivedClaim; persons: readonly Rec[]; now: string }) =>
      parsed<Materialized>(ops.v2SchedulingMaterializeBooking(j(a.link), j(a.claim), j(a.persons), a.now)),
  };
}
export type SchedulingAdapter = ReturnType<typeof schedulingAdapter>;

export async function loadScheduling(handle = storeWasm()): Promise<SchedulingAdapter> {
  return schedulingAdapter(await loadOperations(handle, SCHEDULING_AREA));
}

export function schedulingFrom(module: StoreModule): SchedulingAdapter {
  return schedulingAdapter(bindOperations(module, SCHEDULING_AREA));
}
