// The files Oru reads at the start of a conversation: its system prompt and
// its notes (profile "oru") and the read-only wake guidance (profile
// "ferngrove"), each under a fixed id so every device seeds the same File;
// and the user's notes given to Oru at wake, named in the user's settings.
import { freshIds } from "../../store/files";
import { loadRuntimeFiles } from "../../store/runtime";
import { writeProduced, type RecordStore } from "../../store/records";
import type { StoreChanges } from "../../workspace/changes";
import type { UserSettingsService } from "../../workspace/userSettings";
import { ORU_NOTES_FILE, WAKE_GUIDANCE_FILE } from "../../notes/systemIds";

export const SYSTEM_PROMPT_ID = "file-oru-runtime-system-prompt";
export const ORU_NOTES_ID = ORU_NOTES_FILE;
export const WAKE_GUIDANCE_ID = WAKE_GUIDANCE_FILE;
const RUNTIME_IDS = [SYSTEM_PROMPT_ID, ORU_NOTES_ID, WAKE_GUIDANCE_ID];

// The user's settings key holding the ids of the notes given at wake.
export const GIVEN_AT_WAKE_KEY = "oruGivenAtWake";

export interface RuntimeFilesDeps {
  store: RecordStore;
  settings: UserSettingsService;
  changes: StoreChanges;
  newId: () => string;
  now: () => string;
}

export function runtimeFiles(deps: RuntimeFilesDeps) {
  const given = async (): Promise<string[]> => {
    const v = (await deps.settings.read())[GIVEN_AT_WAKE_KEY];
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
  };
  return {
    // Writes each runtime File that is missing (a deleted one comes back),
    // the system prompt with the text given; answers how many were written.
    async seed(systemPrompt: string): Promise<number> {
      const engine = await loadRuntimeFiles();
      const written = await deps.store.transaction(async (tx) => {
        const existing = (await tx.getMany("files", RUNTIME_IDS)).filter(Boolean);
        const ids: Record<string, Record<string, unknown>> = Object.fromEntries(RUNTIME_IDS.map((id) => [id, { ...freshIds(deps.newId) }]));
        const plan = engine.seedPlan(existing, deps.now(), ids, systemPrompt);
        for (const produced of plan) await writeProduced(tx, produced);
        return plan.length;
      });
      if (written) deps.changes.report(["files"]);
      return written;
    },
    given,
    async setGiven(fileId: string, on: boolean): Promise<string[]> {
      const now = (await given()).filter((id) => id !== fileId);
      const next = on ? [...now, fileId] : now;
      await deps.settings.write({ [GIVEN_AT_WAKE_KEY]: next.length ? next : null });
      return next;
    },
  };
}
export type RuntimeFiles = ReturnType<typeof runtimeFiles>;
