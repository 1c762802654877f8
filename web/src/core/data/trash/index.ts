// The trash's data: Files moved to it, archived tasks and events, restored
// or deleted for good. The trash area's index.ts installs the slice; views
// reach the service as `services.trash`.
import type { DataSlice } from "../../workspace/services";
import { trashService } from "./service";
import type { TrashService } from "./types";

export type { EmptyOutcome, TrashItem, TrashKind, TrashService } from "./types";

declare module "../../workspace/services" {
  interface WorkspaceServices {
    trash: TrashService;
  }
}

export const trashSlice: DataSlice = {
  name: "trash",
  open: ({ files, store, newId, now, changes, services }) => trashService({ files, store, newId, now }, changes, services.planning.events),
};
