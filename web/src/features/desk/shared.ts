// The Desk's side of shared Files: whose each one is, the scope of one
// person's Files ("{name}'s Files"), and the groups the Shared Files scope
// shows them in (what this account shared first, then the Files of others
// by how the user knows them).
import type { SharedEntry } from "../../core/collab/runtime";
import { RELATIONSHIPS, relationshipOf } from "../../core/messaging/relationships";
import type { DeskEntry } from "./listing";

export const MEMBER_SCOPE = "member:";
export const SHARED_BY_YOU = "Shared by you";
export const SHARED_WITH_YOU = "Shared with you";

export interface SharedPerson {
  name: string;
  relationship: string;
}

export interface SharedInfo {
  // The shares this account keeps, by File id.
  entries: ReadonlyMap<string, SharedEntry>;
  // Connected people by fingerprint.
  people: ReadonlyMap<string, SharedPerson>;
}

export const NO_SHARES: SharedInfo = { entries: new Map(), people: new Map() };

export function sharedInfo(entries: readonly SharedEntry[], contacts: readonly Record<string, unknown>[]): SharedInfo {
  const people = new Map<string, SharedPerson>();
  for (const c of contacts) {
    const fp = String(c.fingerprint ?? "");
    if (!fp) continue;
    const name = String(c.nickname || c.displayName || "").trim();
    people.set(fp, { name, relationship: relationshipOf(c) });
  }
  return { entries: new Map(entries.map((e) => [e.fileId, e])), people };
}

export const isMemberScope = (scope: string) => scope.startsWith(MEMBER_SCOPE);
// The Files-of scopes that list shared Files rather than one profile's.
export const listsShared = (scope: string) => scope === "shared" || isMemberScope(scope);

// Who shared a File with this account: from its catalog (the invitation
// accepted) or the share kept for it; null for this account's own.
export function ownerOf(file: Record<string, unknown>, info: SharedInfo): string | null {
  const e = info.entries.get(String(file.id));
  if (e) return e.role === "owner" ? null : e.owner;
  const collab = file.collab as Record<string, unknown> | null | undefined;
  return collab && typeof collab.ownerId === "string" ? collab.ownerId : null;
}

export function ownerName(fp: string, info: SharedInfo): string {
  const known = info.people.get(fp)?.name;
  if (known) return known;
  for (const e of info.entries.values()) if (e.owner === fp && e.ownerName.trim()) return e.ownerName.trim();
  return fp.slice(0, 8) || "Someone";
}

// One scope for each person whose Files are shared with this account.
export function memberScopes(info: SharedInfo): { id: string; label: string }[] {
  const owners = new Set<string>();
  for (const e of info.entries.values()) if (e.role !== "owner" && e.owner) owners.add(e.owner);
  return [...owners].map((fp) => ({ id: MEMBER_SCOPE + fp, label: `${ownerName(fp, info)}'s Files` }))
    .sort((a, b) => a.label.localeCompare(b.label));
}

// The Files the scope keeps of those shared: one person's, or with "Shared
// with you" only those others shared.
export function keepShared(entries: readonly DeskEntry[], scope: string, withYou: boolean, info: SharedInfo): DeskEntry[] {
  if (isMemberScope(scope)) {
    const fp = scope.slice(MEMBER_SCOPE.length);
    return entries.filter((e) => ownerOf(e.file, info) === fp);
  }
  return withYou ? entries.filter((e) => ownerOf(e.file, info) !== null) : [...entries];
}

// The group a shared File is listed in, by its rank and heading.
export function sharedGroup(e: DeskEntry, info: SharedInfo): { rank: number; label: string } {
  const owner = ownerOf(e.file, info);
  if (owner === null) return { rank: 0, label: SHARED_BY_YOU };
  const rel = info.people.get(owner)?.relationship ?? "Unclassified";
  const at = (RELATIONSHIPS as readonly string[]).indexOf(rel);
  return { rank: 1 + (at < 0 ? RELATIONSHIPS.length - 1 : at), label: rel };
}

// Consecutive entries of one group, as the page shows them.
export function groupRuns(entries: readonly DeskEntry[], label: (e: DeskEntry) => string): { label: string; entries: DeskEntry[] }[] {
  const runs: { label: string; entries: DeskEntry[] }[] = [];
  for (const e of entries) {
    const l = label(e);
    if (runs.length && runs[runs.length - 1].label === l) runs[runs.length - 1].entries.push(e);
    else runs.push({ label: l, entries: [e] });
  }
  return runs;
}

// What a shared File's row says of it besides its title.
export function sharedNote(e: DeskEntry, info: SharedInfo): string | null {
  const owner = ownerOf(e.file, info);
  const folder = info.entries.get(e.id)?.folderName;
  const from = owner ? `${ownerName(owner, info)}'s` : null;
  if (from && folder) return `${from} · in ${folder}`;
  return from ?? (folder ? `in ${folder}` : null);
}
