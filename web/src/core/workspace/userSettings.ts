// The user's settings: one record ("user-settings") of the userSettings
// collection, its keys read by the areas that own them.
import { readOnce, type RecordStore } from "../store/records";
import type { Rec } from "../model/records";
import type { StoreChanges } from "./changes";

export const USER_SETTINGS_ID = "user-settings";

export interface UserSettingsService {
  // The stored settings, or an empty record when none were saved.
  read(): Promise<Rec>;
  // Sets the given keys (a null value removes one), keeping the others.
  write(patch: Rec): Promise<Rec>;
}

export function userSettingsService(store: RecordStore, changes?: StoreChanges, now: () => string = () => new Date().toISOString()): UserSettingsService {
  return {
    async write(patch) {
      const next = await store.transaction(async (tx) => {
        const held = await tx.get("userSettings", USER_SETTINGS_ID);
        const out: Rec = { ...(held && !held.deleted && !held.deletedAt ? held : {}) };
        for (const [k, v] of Object.entries(patch)) {
          if (v === null) delete out[k];
          else out[k] = v;
        }
        const record = { ...out, id: USER_SETTINGS_ID, updatedAt: now() };
        await tx.put("userSettings", record);
        return record;
      });
      changes?.report(["userSettings"]);
      return next;
    },
    async read() {
      const r = await readOnce(store, (tx) => tx.get("userSettings", USER_SETTINGS_ID));
      return r && !r.deleted && !r.deletedAt ? r : {};
    },
  };
}
