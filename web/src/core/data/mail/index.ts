// Mail sorting's data: the workspace store the sorting records live in, and
// the store engine's mail area, bound on first use. The Mail area's
// index.ts installs the slice; views reach it as `services.mail`.
import type { DataSlice } from "../../workspace/services";
import type { StoreChanges } from "../../workspace/changes";
import type { RecordStore } from "../../store/records";
import { loadMail, type MailAdapter } from "../../store/mail";

export interface MailData {
  store: RecordStore;
  changes: StoreChanges;
  engine(): Promise<MailAdapter>;
}

declare module "../../workspace/services" {
  interface WorkspaceServices {
    mail: MailData;
  }
}

export const mailSlice: DataSlice = {
  name: "mail",
  open: ({ store, changes }): MailData => {
    let engine: Promise<MailAdapter> | undefined;
    return {
      store, changes,
      engine: () => {
        if (!engine) {
          engine = loadMail();
          engine.catch(() => { engine = undefined; });
        }
        return engine;
      },
    };
  },
};
