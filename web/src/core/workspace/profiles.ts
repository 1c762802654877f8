// The workspace's profiles (the acting person's "human" profile and any
// others): read by the screens that greet or name the person, written
// where the person sets their name. Every write reports "profiles".
import type { RecordStore } from "../store/records";
import type { StoreChanges } from "./changes";
import type { Rec } from "../model/records";

export interface ProfileRecord extends Rec {
  id: string;
  kind: string;
  // The display name.
  name: string;
  firstName?: string | null;
  lastName?: string | null;
}

export interface ProfilesService {
  get(id: string): Promise<ProfileRecord | null>;
  // Sets the given names of a profile, creating it when it does not exist.
  put(id: string, names: { name?: string; firstName?: string | null; lastName?: string | null }): Promise<ProfileRecord>;
}

// Names are shown in headings and greetings: one line, bounded.
export const PROFILE_NAME_MAX_BYTES = 200;

function nameText(v: unknown, field: string): string | null {
  if (v === null || v === undefined) return null;
  if (typeof v !== "string") throw new Error(`v2_profile_invalid_${field}`);
  const t = v.replace(/\s+/g, " ").trim();
  if (new TextEncoder().encode(t).length > PROFILE_NAME_MAX_BYTES) throw new Error(`v2_profile_invalid_${field}`);
  return t;
}

const str = (v: unknown) => (typeof v === "string" ? v : "");

function shaped(r: Rec): ProfileRecord {
  return {
    ...r, id: String(r.id), kind: str(r.kind) || "human", name: str(r.name),
    firstName: typeof r.firstName === "string" ? r.firstName : null, lastName: typeof r.lastName === "string" ? r.lastName : null,
  };
}

export function profilesService(deps: { store: RecordStore; now: () => string }, changes: StoreChanges): ProfilesService {
  return {
    async get(id) {
      const r = await deps.store.transaction((tx) => tx.get("profiles", id));
      return r && !r.deleted && !r.deletedAt ? shaped(r) : null;
    },
    async put(id, names) {
      if (typeof id !== "string" || !id) throw new Error("v2_profile_id_required");
      const patch: Rec = {};
      if (names.name !== undefined) patch.name = nameText(names.name, "name") ?? "";
      if (names.firstName !== undefined) patch.firstName = nameText(names.firstName, "first_name");
      if (names.lastName !== undefined) patch.lastName = nameText(names.lastName, "last_name");
      const saved = await deps.store.transaction(async (tx) => {
        const old = await tx.get("profiles", id);
        const now = deps.now();
        const live = old && !old.deleted && !old.deletedAt ? old : null;
        const next = { ...(live ?? { id, kind: "human", name: "", createdAt: now, version: 1 }), ...patch, updatedAt: now };
        await tx.put("profiles", next);
        return next;
      });
      changes.report(["profiles"]);
      return shaped(saved);
    },
  };
}
