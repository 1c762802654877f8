// The assistant's data: conversations (and their event logs) and Ferns over
// the workspace's record store. The Oru area's index.ts installs the slice;
// views reach it as `services.oru`. The store engine's operations for it
// are bound on first use, so a workspace whose engine lacks them opens
// everything else and says so only where the assistant is asked for.
import type { DataSlice } from "../../workspace/services";
import { once } from "../once";
import { conversationStore, loadOruRecords, type ConversationStore } from "./records";
import { fernService, type FernService } from "./ferns";
import { runtimeFiles, type RuntimeFiles } from "./runtimeFiles";

export interface OruData {
  conversations(): Promise<ConversationStore>;
  ferns(): Promise<FernService>;
  // The system prompt, notes and wake guidance, and the notes given at wake.
  runtimeFiles: RuntimeFiles;
  // The assistant's system tags for its skill notes, made where missing.
  ensureSkillTags(): Promise<string[]>;
}

declare module "../../workspace/services" {
  interface WorkspaceServices {
    oru: OruData;
  }
}

export const oruSlice: DataSlice = {
  name: "oru",
  open: ({ store, newId, now, services, deviceId, changes }): OruData => {
    const engine = once(loadOruRecords);
    const conversations = once(async () => conversationStore({ store, engine: await engine(), deviceId, newId, now }));
    const ferns = once(async () => fernService({
      store, engine: await engine(), conversations: await conversations(), folders: services.folders, files: services.files, newId, now,
    }));
    return {
      conversations, ferns,
      runtimeFiles: runtimeFiles({ store, settings: services.userSettings, changes, newId, now }),
      ensureSkillTags: async () => (await conversations()).ensureSkillTags(),
    };
  },
};
