// The user's settings: one record ("user-settings") of the userSettings
// collection, its keys read by the areas that own them.
import type { RecordStore } from "../store/records";
import type { Rec } from "../model/records";

export const USER_SETTINGS_ID = "user-settings";

export interface UserSettingsService {
  // The stored settings, or an empty record when none were saved.
  read(): Promise<Rec>;
}

export function userSettingsService(store: RecordStore): UserSettingsService {
  return {
    async read() {
      const r = await store.transaction((tx) => tx.get("userSettings", USER_SETTINGS_ID));
      return r && !r.deleted && !r.deletedAt ? r : {};
    },
  };
}
