// What a sharing scope's maintainer tells its members, over their direct
// channel: the scope's keys with the member's role ("group_key_invite",
// action "scope"), and that the scope no longer holds them ("scope-ended").
// The sealed direct message is the only way a key travels; the service
// sees the scope's people and sealed records, never a key.
import { GROUP_CONTROL } from "../messaging/groups";

export type ScopeKind = "taskList" | "calendar";
export const SCOPE_KINDS: readonly ScopeKind[] = ["taskList", "calendar"];
// The roles that write; any other reads (its own tag changes are kept as
// overlays on its own devices).
export const WRITING_ROLES: ReadonlySet<string> = new Set(["maintainer", "editor"]);
export const MEMBER_ROLES = ["editor", "viewer"] as const;
export type MemberRole = (typeof MEMBER_ROLES)[number];

export interface ScopeInvite {
  type: typeof GROUP_CONTROL;
  v: 1;
  action: "scope";
  scopeId: string;
  generation: string;
  kind: ScopeKind;
  // The shared list or calendar (its record id inside the scope).
  entityId: string;
  name: string;
  role: string;
  // The current key id and every key by id (base64 of 32 bytes): records
  // sealed before a rotation still open.
  keyId: number;
  keys: Record<string, string>;
}

export interface ScopeEnded {
  type: typeof GROUP_CONTROL;
  v: 1;
  action: "scope-ended";
  scopeId: string;
}

export type ScopeControl = ScopeInvite | ScopeEnded;

const SCOPE_ID = /^gs_[A-Za-z0-9_-]{1,64}$/;
const KEY = /^[A-Za-z0-9+/]{43}=$/;
const text = (v: unknown, max: number): v is string => typeof v === "string" && v.length > 0 && v.length <= max;

// A received control, or null for anything else (other messages, group
// rosters, a payload that does not hold together).
export function parseScopeControl(type: string, content: string): ScopeControl | null {
  if (type !== "text" || !content.startsWith("{")) return null;
  let p: Record<string, unknown>;
  try { p = JSON.parse(content) as Record<string, unknown>; } catch { return null; }
  if (p?.type !== GROUP_CONTROL || p.v !== 1 || !text(p.scopeId, 80) || !SCOPE_ID.test(p.scopeId)) return null;
  if (p.action === "scope-ended") return { type: GROUP_CONTROL, v: 1, action: "scope-ended", scopeId: p.scopeId };
  if (p.action !== "scope") return null;
  const keys = p.keys as Record<string, unknown> | undefined;
  if (!text(p.generation, 64) || !SCOPE_KINDS.includes(p.kind as ScopeKind) || !text(p.entityId, 128) || typeof p.name !== "string"
    || !text(p.role, 32) || !Number.isSafeInteger(p.keyId) || (p.keyId as number) < 1 || !keys || typeof keys !== "object") return null;
  const entries = Object.entries(keys);
  if (!entries.length || entries.length > 1000 || !entries.every(([id, k]) => /^[1-9][0-9]*$/.test(id) && typeof k === "string" && KEY.test(k))) return null;
  if (!(String(p.keyId) in keys)) return null;
  return {
    type: GROUP_CONTROL, v: 1, action: "scope", scopeId: p.scopeId, generation: p.generation, kind: p.kind as ScopeKind,
    entityId: p.entityId, name: p.name.slice(0, 200), role: p.role, keyId: p.keyId as number, keys: keys as Record<string, string>,
  };
}
