// What the Calendar screen says about shared calendars and invitations.
export { STILL_OPENING, newEventsText } from "../../core/sharing/calendars";

// A person the event form can invite.
export interface InviteRow {
  id: string;
  name: string;
  // Their messaging fingerprint when connected (they can get a sealed message).
  fingerprint: string | null;
  email: string | null;
}

export const NEW_SHARED_HINT = "Plan together: the people you add see its events";
export const invitationLine = (name: string, failed: number) => `${name}: invitation ${failed ? "not sent to everyone" : "sent"}`;
export const leaveText = (name: string) =>
  `${name} and its events leave all your devices, and changes you haven't sent yet are discarded. Whoever shared it can add you again.`;
export const stopSharingText = (name: string) => `${name} becomes part of Personal, so you keep its events. It leaves the devices of everyone else in it.`;
export const deleteText = (name: string) => `${name} and all its events are deleted for everyone who has it.`;

// Moving an event out of a shared calendar, into one, or between two.
export function moveWarning(from: string | null, to: string | null): string {
  const out = from ? `It leaves ${from} for everyone in it.` : "";
  const into = to ? `Everyone in ${to} will see it.` : "";
  return [out, into].filter(Boolean).join(" ");
}

// The message the others get when told of a change.
export function changeNotice(what: "added" | "changed" | "deleted", title: string, calendar: string): string {
  const t = title.trim() || "Untitled event";
  if (what === "added") return `Added “${t}” to ${calendar}.`;
  if (what === "deleted") return `Deleted “${t}” from ${calendar}.`;
  return `Changed “${t}” in ${calendar}.`;
}
