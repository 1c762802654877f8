// People kept without connecting: address-book entries (the planning
// service's persons) with no messaging identity. People lists them beside
// the contacts, in the shape a contact row has, so the same search,
// filters and orders apply; their page is "/people/{person id}".
import type { PersonRecord } from "../../core/model/planning";
import type { PeopleService } from "../../core/workspace/planningService";
import { EMPTY_DETAILS, type ContactDetails } from "./details";
import type { Rec } from "../../core/model/records";

export const KEEP_TITLE = "Keep someone's details without connecting";
export const KEEP_HINT = "For someone who isn't on ferngrove";
export const KEPT_LABEL = "Added by you. Not connected on ferngrove.";
export const NAME_REQUIRED = "Name is required";
export const KEPT = "kept";

const primary = <T extends { primary?: boolean }>(list: readonly T[] | undefined) => list?.find((x) => x.primary) ?? list?.[0];

export const isKept = (p: PersonRecord) => !p.contactFingerprint && !p.removed && !p.deleted;

export function personDetails(p: PersonRecord): ContactDetails {
  return {
    ...EMPTY_DETAILS, email: primary(p.emails)?.address ?? "", phone: primary(p.phones)?.number ?? "", birthday: p.birthday ?? "",
    notes: typeof p.notes === "string" ? p.notes : "",
  };
}

export function keptRow(p: PersonRecord): Rec {
  return { id: p.id, personId: p.id, displayName: p.name ?? "", status: KEPT, blocked: false, createdAt: p.createdAt, details: personDetails(p) };
}

// The person record's fields for a name and details as the form read them
// (work, links and the relationship belong to contacts only).
export function personPatch(name: string, d: ContactDetails): Partial<PersonRecord> {
  return {
    name: name.trim(), emails: d.email ? [{ address: d.email, primary: true }] : [], phones: d.phone ? [{ number: d.phone, primary: true }] : [],
    birthday: d.birthday || null, notes: d.notes || null,
  };
}

export async function keptPeople(people: PeopleService | undefined): Promise<Rec[]> {
  return people ? (await people.list()).filter(isKept).map(keptRow) : [];
}
